// Large anonymous memory: mapped pages where the system has them, the heap elsewhere.
#include "platform/mapped_memory.hpp"

#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TQCV_HAVE_MMAP 1
#else
#define TQCV_HAVE_MMAP 0
#endif

namespace tqcv {
namespace detail {

void* mapMemory(std::size_t bytes, bool largePages) {
#if TQCV_HAVE_MMAP
    // Fresh anonymous pages read as zero, but the malloc branch gives no such promise, so callers
    // must not count on zeros.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null; turning it into null gives callers
    // one test for both branches.
    if (p == MAP_FAILED) return nullptr;
    adviseLargePages(p, bytes, largePages);
    return p;
#else
    (void)largePages;
    return std::malloc(bytes);
#endif
}

void unmapMemory(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
#if TQCV_HAVE_MMAP
    ::munmap(memory, bytes);
#else
    (void)bytes;
    std::free(memory);
#endif
}

void adviseLargePages(void* memory, std::size_t bytes, bool largePages) {
#if TQCV_HAVE_MMAP && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // The result is dropped because advice affects only speed: the memory works the same if the
    // system refuses it.
    if (memory != nullptr) ::madvise(memory, bytes, largePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)memory;
    (void)bytes;
    (void)largePages;
#endif
}

}  // namespace detail
}  // namespace tqcv
