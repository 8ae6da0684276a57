// Paths from Python, and files that a library function writes by name, put in place whole.
#ifndef TQCV_PYTHON_SRC_OUTPUT_FILE_HPP
#define TQCV_PYTHON_SRC_OUTPUT_FILE_HPP

#include <string>

#include <pybind11/pybind11.h>

namespace tqcv {
namespace python {

namespace py = pybind11;

/// A str, bytes or os.PathLike path as the bytes the system takes (os.fsencode), so that
/// non-ASCII names reach the library's narrow file functions unchanged. TypeError otherwise.
std::string fsPath(py::handle path, const char* what);

/// Raises OSError (errno's subclass when errno is given) with the message.
[[noreturn]] void raiseOSError(const std::string& message, int err = 0);
/// Raises an OSError for a failure message of the project's file layer ("cannot write 'x':
/// no such file or directory"), of the subclass its reason names (FileNotFoundError, ...).
[[noreturn]] void raiseFileError(const std::string& message);

/// Raises the OSError subclass Python code expects (FileNotFoundError, IsADirectoryError,
/// PermissionError, else OSError) naming the file, unless it is a readable regular file. Looks
/// at metadata only (tqcv::unreadableReason): a FIFO or device is refused, never opened.
void requireReadable(const std::string& path);

/// A library function that writes a file by name writes into a private scratch folder; commit
/// then writes those bytes to the target through the project's atomic output file (a complete
/// new file, or the old one untouched). The scratch file keeps the target's extension, which is
/// all that the library's writers read from the name. Touches no Python object.
class ScratchOutput {
public:
    explicit ScratchOutput(std::string target);
    ~ScratchOutput();
    ScratchOutput(const ScratchOutput&) = delete;
    ScratchOutput& operator=(const ScratchOutput&) = delete;

    /// False (with error()) when the scratch folder could not be made.
    bool ready() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    /// Copies the scratch file to the target whole; false with error() naming the target.
    bool commit();
    const std::string& error() const { return m_error; }

private:
    std::string m_target;
    std::string m_folder;
    std::string m_path;
    std::string m_error;
};

}  // namespace python
}  // namespace tqcv

#endif  // TQCV_PYTHON_SRC_OUTPUT_FILE_HPP
