// The library's worker threads: the thread-count setting and the pool that runs parallel loops.
#include "platform/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <tqcvtools/threads.hpp>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define TQCV_HAVE_GETPID 1
#else
#define TQCV_HAVE_GETPID 0
#endif

#if defined(__linux__)
#include <sched.h>
#endif

namespace tqcv {
namespace detail {
namespace {

// More threads than any machine has cores only cost memory: requests are capped here.
constexpr int kMostThreads = 1024;

std::atomic<int> g_requestedThreads{0};  // 0: the hardware's count

// Set while the thread runs a task of a loop: a loop started there runs inline.
thread_local bool t_inTask = false;

// One parallel loop: tasks are handed out by a shared counter to the caller and to at most
// `helpers` workers.
struct Job {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    int helpers = 0;
    int joined = 0;  // workers that took part, under the pool's mutex
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;

    void work() {
        const bool outer = t_inTask;
        t_inTask = true;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            if (failed.load(std::memory_order_relaxed)) continue;  // skip what is left
            try {
                (*task)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        t_inTask = outer;
    }
};

// Workers wait for a job, take part while it lasts, and wait again. The pool is never
// destroyed: its workers end with the process, so no thread is joined while the program or a
// library is being unloaded.
class Pool {
public:
    // Runs the job on the calling thread and up to job.helpers workers; false when another
    // thread's loop holds the pool (the caller then runs the tasks alone).
    bool run(Job& job) {
        std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        grow(job.helpers);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &job;
            ++m_generation;
        }
        m_wake.notify_all();
        job.work();
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every task is handed out once the caller's own share ends; wait for the workers that
        // joined, then close the job so that none joins late.
        m_finished.wait(lock, [&] { return m_active == 0; });
        m_job = nullptr;
        return true;
    }

private:
    void grow(int workers) {
        while (static_cast<int>(m_workers) < workers) {
            std::thread(&Pool::serve, this).detach();
            ++m_workers;
        }
    }

    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            Job* job = m_job;
            if (job == nullptr || job->joined >= job->helpers) continue;
            ++job->joined;
            ++m_active;
            lock.unlock();
            job->work();
            lock.lock();
            if (--m_active == 0) m_finished.notify_all();
        }
    }

    std::mutex m_busy;  // held by the one loop that uses the workers
    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    std::size_t m_workers = 0;
    Job* m_job = nullptr;
    std::uint64_t m_generation = 0;
    int m_active = 0;
};

// The process's pool. A child made by fork() has none of its parent's workers, so it gets a
// pool of its own (the parent's is left as it is: its mutexes may have been held at the fork).
Pool& pool() {
#if TQCV_HAVE_GETPID
    static std::atomic<Pool*> current{nullptr};
    static std::atomic<pid_t> owner{0};
    static std::mutex making;
    const pid_t self = ::getpid();
    Pool* p = current.load(std::memory_order_acquire);
    if (p != nullptr && owner.load(std::memory_order_acquire) == self) return *p;
    std::lock_guard<std::mutex> lock(making);
    p = current.load(std::memory_order_acquire);
    if (p == nullptr || owner.load(std::memory_order_acquire) != self) {
        p = new Pool;
        owner.store(self, std::memory_order_release);
        current.store(p, std::memory_order_release);
    }
    return *p;
#else
    static Pool* p = new Pool;
    return *p;
#endif
}

}  // namespace

int availableThreads() { return t_inTask ? 1 : getNumThreads(); }

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
    const int threads = availableThreads();
    Job job;
    job.task = &task;
    job.count = count;
    job.helpers = static_cast<int>(std::min<std::size_t>(threads, count)) - 1;
    if (job.helpers <= 0 || !pool().run(job)) job.work();
    if (job.error) std::rethrow_exception(job.error);
}

void parallelRanges(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& task) {
    constexpr std::size_t kRangesPerThread = 4;
    const std::size_t most = static_cast<std::size_t>(availableThreads()) * kRangesPerThread;
    const std::size_t ranges = std::min(most, count / std::max<std::size_t>(grain, 1));
    if (ranges <= 1) {
        if (count > 0) task(0, count);
        return;
    }
    parallelFor(ranges, [&](std::size_t r) { task(count * r / ranges, count * (r + 1) / ranges); });
}

}  // namespace detail

void setNumThreads(int threads) {
    detail::g_requestedThreads.store(std::clamp(threads, 0, detail::kMostThreads));
}

int getNumThreads() {
    const int requested = detail::g_requestedThreads.load();
    if (requested > 0) return requested;
    // The cores this process may run on (taskset, a container's cpuset), which can be fewer
    // than the machine has: more threads than those only wait for each other.
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, detail::kMostThreads));
}

}  // namespace tqcv
