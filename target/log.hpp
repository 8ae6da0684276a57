// Appending to the optional log string of the locator.
#ifndef TQCV_TARGET_LOG_HPP
#define TQCV_TARGET_LOG_HPP

#include <string>

namespace tqcv {
namespace detail {

inline void appendLog(std::string* log, const char* fragment) {
    if (log) log->append(fragment);
}

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_TARGET_LOG_HPP
