// Test helpers for file tests: a fresh folder per test, its listing, and running a check in a
// child process, with a time limit or as a user without privileges (so that permission tests
// mean something when the suite runs as root).
#ifndef TQCV_TESTS_SUPPORT_TEMP_DIR_HPP
#define TQCV_TESTS_SUPPORT_TEMP_DIR_HPP

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace tqcv::test {

/// A new empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tqcv-test-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
        // Readable and searchable by everyone, so that an unprivileged child reaches its files.
        std::filesystem::permissions(m_path, std::filesystem::perms::all);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// The user id of "nobody", used to drop root's privileges in a child.
constexpr uid_t kNobody = 65534;

/// Runs `check` in a child process and returns the child's exit status: `check`'s result, or
/// 100 + signal when it died. With `seconds` above 0 the child is killed (SIGALRM) after that
/// time, so a call that blocks fails the test (status 114) instead of hanging it.
template <class Check>
int runInChild(unsigned seconds, Check check) {
    const pid_t child = ::fork();
    if (child < 0) return 98;
    if (child == 0) {
        if (seconds > 0) ::alarm(seconds);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return 97;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

/// Runs `check` in a child process that is not root (it drops to "nobody" when the tests run as
/// root) and returns the child's exit status: `check`'s result, or 100 + signal when it died,
/// or 99 when the privileges could not be dropped.
template <class Check>
int runUnprivileged(Check check) {
    return runInChild(0, [&] {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 99;
        return check();
    });
}

/// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_TEMP_DIR_HPP
