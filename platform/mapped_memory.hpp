// Large anonymous memory straight from the system: pages cost nothing until touched, and large
// pages can be asked for where memory is touched densely.
#ifndef TQCV_PLATFORM_MAPPED_MEMORY_HPP
#define TQCV_PLATFORM_MAPPED_MEMORY_HPP

#include <cstddef>

namespace tqcv {
namespace detail {

// At least `bytes` of zero-cost-until-touched memory, contents undefined; null when the system
// has none. Large pages are advised for or against as asked, where the system takes advice.
void* mapMemory(std::size_t bytes, bool largePages);

// Gives memory from mapMemory back; `bytes` as asked for.
void unmapMemory(void* memory, std::size_t bytes);

// Changes the advice on large pages for the pages not touched yet.
void adviseLargePages(void* memory, std::size_t bytes, bool largePages);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_PLATFORM_MAPPED_MEMORY_HPP
