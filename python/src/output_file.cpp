// Paths from Python, and files that a library function writes by name, put in place whole.
#include "output_file.hpp"

#include <Python.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <tqcvtools/files.hpp>

namespace tqcv {
namespace python {

// Turns Python paths into system bytes, turns file failures into Python's OSError family, and lets
// a library function that writes by name produce its file through a scratch folder. Both
// higher-level raisers work out an errno and end in raiseOSError, which never returns.
// ScratchOutput is used in order: construct, test ready(), let the library write to path(), then
// commit(). It reports failures through error() instead of raising, and its destructor removes the
// scratch file whether or not commit ran.
std::string fsPath(py::handle path, const char* what) {
    if (!path || path.is_none() ||
        !(py::isinstance<py::str>(path) || py::isinstance<py::bytes>(path) ||
          py::hasattr(path, "__fspath__")))
        throw py::type_error(
            std::string(what) + ": expected a str, bytes or os.PathLike path, got " +
            py::str(py::type::handle_of(path).attr("__name__")).cast<std::string>());
    // os.fsencode calls __fspath__ where there is one and encodes a str with the file system's
    // encoding.
    py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    std::string bytes = encoded;
    if (bytes.empty()) throw py::value_error(std::string(what) + ": the path is empty");
    // C file functions stop at the first NUL, so "a\0b" would silently name the file "a".
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + ": the path holds a NUL character");
    return bytes;
}

void raiseOSError(const std::string& message, int err) {
    if (err != 0) {
        // OSError(errno, ...) makes the subclass of that errno (FileNotFoundError, ...).
        py::object error = py::handle(PyExc_OSError)(err, message);
        // The error is set under the object's real type: calling OSError with ENOENT returns a
        // FileNotFoundError, and that is the class an except clause must match.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    } else {
        PyErr_SetString(PyExc_OSError, message.c_str());
    }
    throw py::error_already_set();
}

void raiseFileError(const std::string& message) {
    // The file layer ends its messages with the system's reason, in its own words for the
    // two commonest and strerror's for the rest.
    const int candidates[] = {ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, ENOSPC, EROFS, EDQUOT};
    for (int err : candidates) {
        const std::string reason = err == ENOENT   ? "no such file or directory"
                                   : err == EACCES ? "permission denied"
                                                   : std::strerror(err);
        // Only the end of the message counts, so a path that happens to contain "permission
        // denied" does not decide the class. "cannot write 'x': no such file or directory" matches
        // ENOENT on the first pass.
        if (message.size() > reason.size() &&
            message.compare(message.size() - reason.size(), reason.size(), reason) == 0)
            raiseOSError(message, err);
    }
    raiseOSError(message);
}

void requireReadable(const std::string& path) {
    const std::string reason = tqcv::unreadableReason(path);
    if (reason.empty()) return;
    std::error_code ec;
    const std::filesystem::path p(path);
    int err = 0;
    // The overloads taking an error_code return false instead of throwing. If no branch applies,
    // err stays 0 and a plain OSError is raised.
    if (!std::filesystem::exists(p, ec))
        err = ENOENT;
    else if (std::filesystem::is_directory(p, ec))
        err = EISDIR;
    else if (reason.find("permission") != std::string::npos)
        err = EACCES;
    raiseOSError("cannot read '" + path + "': " + reason, err);
}

namespace {

// The last dot counts only after the last slash: "out.tar.gz" gives ".gz", while "/a.b/out" gives
// nothing.
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

}  // namespace

ScratchOutput::ScratchOutput(std::string target) : m_target(std::move(target)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tqcvtools-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in NUL; the
    // folder it makes is open to its owner only.
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        m_error = "cannot make a scratch folder in '" + folder.substr(0, folder.rfind('/')) +
                  "': " + std::strerror(errno);
        return;
    }
    // Both names are set only after success: ready() looks at m_path, and the destructor does
    // nothing while m_folder is empty.
    m_folder = name.data();
    m_path = m_folder + "/output" + extensionOf(m_target);
}

ScratchOutput::~ScratchOutput() {
    if (m_folder.empty()) return;
    ::unlink(m_path.c_str());
    ::rmdir(m_folder.c_str());
}

bool ScratchOutput::commit() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        m_error = "cannot write '" + m_target + "': the library wrote nothing";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators stop alike at the end of the file and at a read error; only bad() tells a
    // cut-off copy from a whole one.
    if (in.bad()) {
        m_error = "cannot write '" + m_target + "': reading the scratch copy failed";
        return false;
    }
    return tqcv::writeFileAtomically(m_target, bytes.data(), bytes.size(), &m_error);
}

}  // namespace python
}  // namespace tqcv
