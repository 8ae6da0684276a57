// Pieces shared by the tqcv subcommands: errors, number formatting, output paths, grey images
// and plain text from the locator's log markup.
#ifndef TQCV_TOOL_COMMON_HPP
#define TQCV_TOOL_COMMON_HPP

#include <opencv2/core/core_c.h>

#include <stdexcept>
#include <string>
#include <tqcvtools/image.hpp>
#include <vector>

namespace tqcv_tool {

/// Exit codes of the program.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/// A failure that the user can mend; its text is printed as it stands.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure of the command line itself (exit code 2).
class UsageError : public ToolError {
public:
    using ToolError::ToolError;
};

/// Shortest text that reads back as the same double, in the classic locale.
std::string formatNumber(double value);
/// Fixed-point text with the given number of decimals, in the classic locale.
std::string formatFixed(double value, int decimals);
/// The text right-aligned in a field of at least the given width.
std::string padLeft(const std::string& text, std::size_t width);
/// Parses a whole string as a double or an int in the classic locale; false on any junk.
bool parseDouble(const std::string& text, double& value);
bool parseInt(const std::string& text, int& value);

/// Throws ToolError naming the option when the file cannot be created or replaced there.
void checkWritable(const std::string& path, const std::string& option);

/// The path with "{}" replaced by the tag, or, when there is no "{}" and `several` is true, with
/// ".tag" put before the extension; used when one output option serves several images.
std::string perImagePath(const std::string& path, const std::string& tag, bool several);
/// perImagePath for every image (a single path for one image; none when the path is empty).
/// Throws UsageError naming the option when two images would get the same name.
std::vector<std::string> perImagePaths(const std::string& path, const std::string& option,
                                       const std::vector<std::string>& images);
/// The file name of the path without its directories and extension.
std::string stemOf(const std::string& path);

/// An 8-bit single-channel image loaded from a file, with what had to be done to get it.
struct GreyImage {
    CIplImage image;
    /// Set when the file held colour or another depth and was converted; says what was done.
    std::string conversion;
};

/// Loads the file as 8-bit grey. Throws ToolError naming the file when it is missing or
/// cannot be decoded. Colour and 16-bit images are converted and the note filled in.
GreyImage loadGrey(const std::string& path);

/// The locator's log fragments as plain lines: tags removed, one line per "<br>", failure
/// fragments (red) prefixed with "error: ".
std::vector<std::string> logToPlainLines(const std::string& markup);
/// The text of the last failure fragment in the log, or an empty string.
std::string lastLogError(const std::string& markup);

/// True when the stream is an interactive terminal.
bool isTerminal(int fd);

}  // namespace tqcv_tool

#endif  // TQCV_TOOL_COMMON_HPP
