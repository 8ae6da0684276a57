// Runs one job per input on a pool of workers and hands the results out in input order.
#ifndef TQCV_TOOLS_RUNNER_HPP
#define TQCV_TOOLS_RUNNER_HPP

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tqcv::tool {

/// Number of workers for --jobs: the given value, or the number of cores when it is 0.
unsigned resolveJobs(unsigned requested);

/// True when the file descriptor is an interactive terminal.
bool isTerminal(int fd);

/// A one-line progress bar on stderr, drawn only when stderr is a terminal and there are
/// enough jobs for it to be worth it. Every other write to the terminal goes through
/// `clear` first so that messages never mix with the bar.
class ProgressBar {
public:
    ProgressBar(std::size_t total, const std::string& label);
    ~ProgressBar();
    void clear();
    void update(std::size_t done);

private:
    std::size_t m_total;
    std::string m_label;
    bool m_enabled;
    bool m_drawn = false;
};

/// Runs `work(context, index)` for every index below `count` on `jobs` workers, then
/// `emit(index, result)` in index order; `emit` returns true when the job failed. Each worker
/// makes its own context with `makeContext`, so library objects are never shared between
/// threads. A worker emits its own result as soon as every earlier one is out and only then
/// starts another job, so at most one result per worker is held at a time: a large result
/// (a blob set) is streamed out of the worker that made it instead of piling up.
/// `work` should catch the failures of one job and turn them into that job's result; an
/// exception that escapes ends the run and is rethrown after all workers stop.
/// Returns true when any job failed.
template <class Result, class Context>
bool runOrdered(std::size_t count, unsigned jobs, const std::function<Context()>& makeContext,
                const std::function<Result(Context&, std::size_t)>& work,
                const std::function<bool(std::size_t, Result&)>& emit,
                const std::string& progressLabel) {
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t nextToStart = 0;
    std::size_t nextToEmit = 0;
    bool stop = false;
    bool anyFailed = false;
    std::exception_ptr failure;
    ProgressBar progress(count, progressLabel);

    auto workerLoop = [&]() {
        try {
            Context context = makeContext();
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (stop || nextToStart >= count) return;
                    i = nextToStart++;
                }
                Result result = work(context, i);
                std::unique_lock<std::mutex> lock(mutex);
                // Indices are taken in order, so the earliest one not yet out always belongs to
                // a worker that is still working or emitting: this wait always ends.
                turn.wait(lock, [&] { return stop || nextToEmit == i; });
                if (stop) return;
                progress.clear();
                lock.unlock();
                const bool failed = emit(i, result);  // alone: every other worker waits or works
                lock.lock();
                anyFailed = anyFailed || failed;
                ++nextToEmit;
                progress.update(nextToEmit);
                turn.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
            turn.notify_all();
        }
    };

    const unsigned workers = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(resolveJobs(jobs), count)));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(workerLoop);
    workerLoop();
    for (std::thread& t : threads) t.join();
    progress.clear();
    if (failure) std::rethrow_exception(failure);
    return anyFailed;
}

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_RUNNER_HPP
