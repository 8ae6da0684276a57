// The tool's exit codes and the two kinds of failure a subcommand reports to its user.
#ifndef TQCV_TOOLS_ERRORS_HPP
#define TQCV_TOOLS_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace tqcv::tool {

/// Exit codes of the program.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/// A failure that the user can mend; its text is printed as it stands (exit code 1).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure of the command line itself (exit code 2).
class UsageError : public ToolError {
public:
    using ToolError::ToolError;
};

/// The message for the exception being handled, for one image's error entry: the tool's own
/// text, OpenCV's or the library's error, or "out of memory". Call only inside a catch block.
std::string describeCurrentException();

/// describeCurrentException() for a failure of the image, with the image's name put first when
/// the message does not name it already. Call only inside a catch block.
std::string describeImageFailure(const std::string& image);

/// How one command speaks on standard error: each line "tqcv COMMAND: error: MESSAGE" or
/// "tqcv COMMAND: note: MESSAGE" ("tqcv: error: ..." for the program itself), the prefix made
/// here alone.
class Reporter {
public:
    /// `command` is the subcommand's name, or empty for the program itself.
    explicit Reporter(const std::string& command)
        : m_prefix(command.empty() ? "tqcv: " : "tqcv " + command + ": ") {}
    /// The lines, with their line break, for messages collected and printed later.
    std::string errorLine(const std::string& message) const {
        return m_prefix + "error: " + message + "\n";
    }
    std::string noteLine(const std::string& message) const {
        return m_prefix + "note: " + message + "\n";
    }
    /// Prints the line to standard error now.
    void error(const std::string& message) const;
    void note(const std::string& message) const;

private:
    std::string m_prefix;
};

/// The path in single quotes, as every message names files.
inline std::string inQuotes(const std::string& path) { return "'" + path + "'"; }

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_ERRORS_HPP
