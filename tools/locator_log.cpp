// The locator's log markup turned into plain lines, through the shared log reader.
#include "locator_log.hpp"

#include "target/log_text.hpp"

namespace tqcv::tool {

std::vector<std::string> logToPlainLines(const std::string& markup) {
    return detail::plainLogLines(detail::parseLog(markup));
}

std::string lastLogError(const std::string& markup) {
    std::string last;
    for (const detail::LogLine& line : detail::parseLog(markup))
        if (line.failure) last = line.text;
    return last;
}

}  // namespace tqcv::tool
