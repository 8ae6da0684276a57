// Files: what a path names before it is read, and output files that appear under their final
// name only when they are whole, so that a failed, interrupted or killed writer never leaves a
// half-written file where the old one was.
//
// Example:
//
//   tqcv::OutputFile out;
//   if (!out.open("table.csv") || !out.write("id,area\n") || !out.commit())
//       std::cerr << out.error() << "\n";  // "cannot write 'table.csv': No space left on device"
//
// A program that may be interrupted (Ctrl-C, a kill) removes the temporary files of the writes
// it leaves unfinished from its signal handler:
//
//   void onSignal(int signal) {
//       tqcv::removeUnfinishedOutputs();
//       std::signal(signal, SIG_DFL);
//       std::raise(signal);
//   }
#ifndef TQCV_INCLUDE_TQCVTOOLS_FILES_HPP
#define TQCV_INCLUDE_TQCVTOOLS_FILES_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include <tqcvtools/export.hpp>

namespace tqcv {

/// Empty when the path names a regular file that this process may open for reading; else the
/// reason in plain words ("no such file or directory", "is a directory", "is a FIFO, device or
/// socket, not a regular file", "permission denied", ...). Never opens anything that could
/// block: FIFOs and devices are refused from their metadata alone.
TQCV_EXPORTS std::string unreadableReason(const std::string& path);

/// Whether the path's name ends with `extension` (".jpg"), letter case ignored: the rule the
/// image files follow for the JPEG quality and the camera file for its format.
TQCV_EXPORTS bool hasExtension(const std::string& path, const char* extension);

/// An output file that takes its final name only when it is complete.
///
/// The bytes go to a new temporary file in the target's folder; `commit` flushes it, syncs it to
/// disk, closes it and renames it over the target in one step, so a reader (or a crash, a kill,
/// a full disk) sees either the old file or the whole new one. A target that is a symbolic link
/// is resolved first: the link stays and the file it points to is replaced. A target that
/// exists and is not a regular file (a device such as /dev/null, a FIFO, a terminal) is written
/// directly instead, every write checked; so is a regular file that no path names (reached
/// through a link of /proc to an open or deleted file), which is emptied first. Every failure is
/// kept: once a step failed, the later ones do nothing and return false, and `error()` names the
/// file and what the system said. Destroying an uncommitted file removes the temporary file; the
/// target is never touched.
class TQCV_EXPORTS OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Starts the file for `path`; false (with `error()`) when its temporary cannot be made.
    bool open(const std::string& path);
    /// Starts writing to the process's standard output, checked, never renamed.
    bool openStandardOutput();

    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    /// Writes out what is buffered, syncs, closes and renames into place. True when the whole
    /// file is in place (for standard output: when every byte was written and flushed).
    bool commit();
    /// Drops the temporary file; the target stays as it was.
    void abandon();

    bool isOpen() const { return m_fd >= 0; }
    bool failed() const { return !m_error.empty(); }
    /// "cannot write 'out.csv': No space left on device", or empty.
    const std::string& error() const { return m_error; }
    /// The path given to open ("-" for standard output).
    const std::string& path() const { return m_path; }

private:
    bool flushBuffer();
    bool fail(const std::string& what, int err);
    void closeQuietly();
    void forgetTemporary();

    std::string m_path;    // as given
    std::string m_target;  // after resolving links
    std::string m_temp;    // empty when writing directly
    std::string m_error;
    std::string m_buffer;
    int m_fd = -1;
    bool m_ownsFd = false;
    int m_slot = -1;  // where removeUnfinishedOutputs finds the temporary file, or -1
};

/// Writes the bytes as a whole file through OutputFile. False with `*error` set on any failure
/// (the previous file, if any, is left as it was).
TQCV_EXPORTS bool writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      std::string* error);

/// Removes the temporary file of every OutputFile of this process that is open and not yet
/// committed (up to 256 at a time), leaving every target as it was. Safe to call from a signal
/// handler: it only reads fixed storage and calls unlink. The OutputFiles themselves are left
/// as they are; the process is expected to end.
TQCV_EXPORTS void removeUnfinishedOutputs();

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_FILES_HPP
