// The locator's log: its fragments appended to the caller's optional log string, and the same
// events, as data, to the thread's LocatorRecorder when one is recording.
#ifndef TQCV_TARGET_LOG_HPP
#define TQCV_TARGET_LOG_HPP

#include <string>

namespace tqcv {
namespace detail {

/// A failure fragment (log_fragments.hpp) appended by the stage `function` ("calcTemplate").
void logFailure(std::string* log, const char* fragment, const char* function);

/// A successful correlation's information line (kLogCorrelationFormat) with its values.
void logCorrelation(std::string* log, double x, double y, double quality, int peakX, int peakY,
                    double peakValue);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_TARGET_LOG_HPP
