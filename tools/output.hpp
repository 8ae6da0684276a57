// Where the tool's results go: output files put in place whole, standard output for "-", and
// every write checked so that a lost result is always reported.
#ifndef TQCV_TOOLS_OUTPUT_HPP
#define TQCV_TOOLS_OUTPUT_HPP

#include <string>
#include <string_view>

#include <tqcvtools/files.hpp>

namespace tqcv::tool {

/// The file of one output option, or standard output for "-". Written to a temporary file beside
/// the target and renamed over it by finish(), so the user's previous file stays whole until the
/// new one is complete; a run that fails or is killed leaves it as it was.
class OutputStream {
public:
    /// Inactive when the path is empty (the option was not given).
    OutputStream(const std::string& path, const std::string& option);
    bool active() const { return !m_path.empty(); }
    /// Starts the file; false with error() when it cannot be made.
    bool open();
    /// Writes the text; failures are kept for error().
    void write(std::string_view text);
    /// Puts the file in place (or flushes standard output). False with error() on any failure
    /// since open; nothing replaces the target then.
    bool finish();
    /// Drops what was written; the target stays as it was.
    void abandon() { m_file.abandon(); }
    bool failed() const { return m_file.failed(); }
    /// "cannot write --csv file 'out.csv': No space left on device".
    std::string error() const;

private:
    std::string m_path, m_option;
    tqcv::OutputFile m_file;
};

/// Writes the bytes as the whole file of the option, put in place as OutputStream does. Throws
/// ToolError ("cannot write --report file 'r.txt': No space left on device") on any failure.
void writeWholeFile(const std::string& path, const std::string& option, std::string_view bytes);

/// Writes the text to standard output through stdio and flushes it. False once any write to
/// standard output failed; the first failure's message is kept for stdoutError().
bool printOut(std::string_view text);
/// Flushes standard output; false when it or an earlier write failed.
bool flushOut();
/// "cannot write to standard output: No space left on device", or empty.
std::string stdoutError();
/// Forgets an earlier failure of standard output, at the start of a run.
void resetStdout();

/// The text as one CSV field: as it is, or in double quotes (quotes doubled) when it holds a
/// comma, a quote or a line break.
std::string csvField(const std::string& text);

/// Writes the text to standard error and flushes it (failures there cannot be reported).
void printErr(std::string_view text);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_OUTPUT_HPP
