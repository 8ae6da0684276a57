// The library's thread count for one scope, restored at its end: for tests that compare results
// on several thread counts.
#ifndef TQCV_TESTS_SUPPORT_THREAD_SETTING_HPP
#define TQCV_TESTS_SUPPORT_THREAD_SETTING_HPP

#include <tqcvtools/threads.hpp>

namespace tqcv {
namespace test {

class ThreadSetting {
public:
    explicit ThreadSetting(int threads) : m_before(tqcv::getNumThreads()) {
        tqcv::setNumThreads(threads);
    }
    ~ThreadSetting() { tqcv::setNumThreads(m_before); }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

private:
    int m_before;
};

}  // namespace test
}  // namespace tqcv

#endif  // TQCV_TESTS_SUPPORT_THREAD_SETTING_HPP
