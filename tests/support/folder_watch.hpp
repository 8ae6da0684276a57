// Test helper: waits for a write to a file in a folder without polling (Linux inotify), so that
// a test can act while another process is in the middle of writing, however fast the machine.
#ifndef TQCV_TESTS_SUPPORT_FOLDER_WATCH_HPP
#define TQCV_TESTS_SUPPORT_FOLDER_WATCH_HPP

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace tqcv::test {

class FolderWatch {
public:
    /// Watches the folder from now on: events before the constructor are not seen.
    explicit FolderWatch(const std::string& folder) : m_fd(::inotify_init1(IN_CLOEXEC)) {
        if (m_fd >= 0) ::inotify_add_watch(m_fd, folder.c_str(), IN_MODIFY);
    }
    ~FolderWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// True as soon as a file whose name starts with `prefix` has been written to; false after
    /// `seconds` without such a write.
    bool waitForWrite(const std::string& prefix, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + 256)];
        while (m_fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return false;
    }

private:
    int m_fd;
};

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_FOLDER_WATCH_HPP
