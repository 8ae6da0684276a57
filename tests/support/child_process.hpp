// Test helper: runs a check in a child process, so that a call that blocks, crashes or changes
// process limits cannot take the test program with it.
#ifndef TQCV_TESTS_SUPPORT_CHILD_PROCESS_HPP
#define TQCV_TESTS_SUPPORT_CHILD_PROCESS_HPP

#include <sys/wait.h>
#include <unistd.h>

namespace tqcv::test {

/// Runs `check` in a child process that is killed (SIGALRM) after `seconds`, and returns the
/// child's exit status: `check`'s result, or 100 + signal when it died (114 when it ran out of
/// time).
template <class Check>
int runInChild(unsigned seconds, Check check) {
    const pid_t child = ::fork();
    if (child < 0) return 98;
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return 97;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_CHILD_PROCESS_HPP
