// Plain text from the locator's log, whose fragments are HTML markup.
#ifndef TQCV_TOOLS_LOCATOR_LOG_HPP
#define TQCV_TOOLS_LOCATOR_LOG_HPP

#include <string>
#include <vector>

namespace tqcv::tool {

/// The locator's log fragments as plain lines: tags removed, one line per "<br>", failure
/// fragments (red) prefixed with "error: ".
std::vector<std::string> logToPlainLines(const std::string& markup);
/// The text of the last failure fragment in the log, or an empty string.
std::string lastLogError(const std::string& markup);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_LOCATOR_LOG_HPP
