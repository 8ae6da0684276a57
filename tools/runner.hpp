// Runs one job per input on a pool of workers and hands the results back in input order.
#ifndef TQCV_TOOL_RUNNER_HPP
#define TQCV_TOOL_RUNNER_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tqcv_tool {

/// Number of workers for --jobs: the given value, or the number of cores when it is 0.
unsigned resolveJobs(unsigned requested);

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

/// What one job hands back besides its result: lines for stdout and stderr and whether it
/// failed. They are written in input order.
struct JobLog {
    std::string out;
    std::string err;
    bool failed = false;
};

/// Writes the job's lines to stderr and stdout.
void writeJobLog(const JobLog& log);

/// The results of a run in input order, and whether any job said it failed.
template <class Result>
struct RunResults {
    std::vector<Result> results;
    bool anyFailed = false;
};

/// Runs `work(context, index, log)` for every index below `count` on `jobs` workers. Each
/// worker makes its own context with `makeContext`, so library objects are never shared
/// between threads. In index order, one at a time and as soon as all earlier jobs are done,
/// each job's log is written to stderr and stdout and then `emit(index, result)` is called
/// (when given). An exception in a job ends the run and is rethrown after all workers stop.
template <class Result, class Context>
RunResults<Result> runOrdered(std::size_t count, unsigned jobs,
                              const std::function<Context()>& makeContext,
                              const std::function<Result(Context&, std::size_t, JobLog&)>& work,
                              const std::function<void(std::size_t, const Result&)>& emit,
                              const std::string& progressLabel) {
    std::vector<std::optional<Result>> done(count);
    std::vector<JobLog> logs(count);
    std::mutex mutex;
    std::size_t nextToEmit = 0;
    std::atomic<std::size_t> nextToStart{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    bool anyFailed = false;
    ProgressBar progress(count, progressLabel);

    auto flushReady = [&]() {  // called with the mutex held
        while (nextToEmit < count && done[nextToEmit]) {
            progress.clear();
            writeJobLog(logs[nextToEmit]);
            anyFailed = anyFailed || logs[nextToEmit].failed;
            if (emit) emit(nextToEmit, *done[nextToEmit]);
            ++nextToEmit;
        }
        progress.update(nextToEmit);
    };
    auto workerLoop = [&]() {
        try {
            Context context = makeContext();
            for (std::size_t i = nextToStart++; i < count && !stop; i = nextToStart++) {
                JobLog log;
                Result result = work(context, i, log);
                std::lock_guard<std::mutex> lock(mutex);
                logs[i] = std::move(log);
                done[i].emplace(std::move(result));
                flushReady();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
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

    RunResults<Result> run;
    run.anyFailed = anyFailed;
    run.results.reserve(count);
    for (std::optional<Result>& r : done) run.results.push_back(std::move(*r));
    return run;
}

}  // namespace tqcv_tool

#endif  // TQCV_TOOL_RUNNER_HPP
