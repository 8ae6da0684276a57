// The library's worker threads: one pool, sized by tqcv::setNumThreads, that runs the tasks of
// one parallel loop on its workers and the calling thread.
#ifndef TQCV_PLATFORM_THREAD_POOL_HPP
#define TQCV_PLATFORM_THREAD_POOL_HPP

#include <cstddef>
#include <functional>

namespace tqcv {
namespace detail {

// Runs task(0) .. task(count - 1), each once, on up to getNumThreads() threads, and returns when
// all have finished. The first exception a task throws is rethrown here, after the others have
// finished or been skipped. A loop started from inside a task, or while another thread's loop
// holds the pool, runs its tasks on the calling thread in order: the same tasks, so the same
// result.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

// Cuts 0 .. count - 1 into consecutive ranges of at least `grain` items, a few for each
// thread, and runs task(begin, end) for each as parallelFor does; one range on the calling
// thread when there are too few items for two.
void parallelRanges(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& task);

// The thread count a loop started now would use: getNumThreads(), or 1 inside a task.
int availableThreads();

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_PLATFORM_THREAD_POOL_HPP
