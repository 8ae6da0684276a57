// File system layer: path checks before reading, output files renamed into place whole, and the
// list of unfinished ones that a signal handler may remove.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <tqcvtools/files.hpp>

#include "filename.hpp"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tqcv {

namespace {

#ifdef _WIN32
using ssize_type = int;
int sysOpenNew(const char* path) {
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int sysOpenExisting(const char* path) { return ::_open(path, _O_WRONLY | _O_BINARY); }
int sysOpenTruncated(const char* path) { return ::_open(path, _O_WRONLY | _O_TRUNC | _O_BINARY); }
ssize_type sysWrite(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(size > 0x40000000u ? 0x40000000u : size));
}
int sysSync(int fd) { return ::_commit(fd); }
int sysClose(int fd) { return ::_close(fd); }
int sysUnlink(const char* path) { return ::_unlink(path); }
int sysRename(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : (errno = EACCES, -1);
}
int processId() { return ::_getpid(); }
#else
using ssize_type = ssize_t;
int sysOpenNew(const char* path) {
    // 0666 less the umask, as for any new file; O_EXCL so that nothing else is ever reused.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int sysOpenExisting(const char* path) { return ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY); }
int sysOpenTruncated(const char* path) {
    return ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
}
ssize_type sysWrite(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int sysSync(int fd) { return ::fsync(fd); }
int sysClose(int fd) { return ::close(fd); }
int sysUnlink(const char* path) { return ::unlink(path); }
int sysRename(const char* from, const char* to) { return ::rename(from, to); }
int processId() { return static_cast<int>(::getpid()); }
#endif

constexpr std::size_t kBufferSize = 1 << 16;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at (the path itself when it is no link). A link
// whose target is relative is read against the link's own folder. Gives up after 40 links, as
// the system does, and then returns the path as it stands.
std::string resolveLinks(std::string path) {
#ifndef _WIN32
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
        if (n < 0) return path;
        target.resize(static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : folderOf(path) + target;
    }
#endif
    return path;
}

std::string describe(int err) {
    switch (err) {
        case ENOENT:
            return "no such file or directory";
        case EACCES:
            return "permission denied";
        default:
            return std::strerror(err);
    }
}

// The temporary files of open, uncommitted outputs, in storage fixed at load time, so that a
// signal handler can remove them with nothing but atomic reads and unlink. A slot is filled by
// the output that claims it (free -> filling -> ready), emptied by it once the file is renamed
// or removed (ready -> free), and taken for good by removeUnfinishedOutputs (ready -> taken).
constexpr int kSlots = 256;
constexpr std::size_t kSlotPathBytes = 4096;
enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2, kSlotTaken = 3 };
struct Slot {
    std::atomic<int> state{kSlotFree};
    char path[kSlotPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
Slot g_slots[kSlots];

int rememberTemporary(const std::string& path) {
    if (path.size() >= kSlotPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kSlotFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(kSlotReady, std::memory_order_release);
        return i;
    }
    return -1;  // more unfinished outputs than slots: this one is removed only by its owner
}

void forgetSlot(int slot) {
    if (slot < 0) return;
    int expected = kSlotReady;
    g_slots[slot].state.compare_exchange_strong(expected, kSlotFree);
}

}  // namespace

void removeUnfinishedOutputs() {
    for (Slot& slot : g_slots) {
        int expected = kSlotReady;
        if (slot.state.compare_exchange_strong(expected, kSlotTaken)) sysUnlink(slot.path);
    }
}

bool hasExtension(const std::string& path, const char* extension) {
    return tqsdll::FileName(path.c_str()).endsWith(extension);
}

std::string unreadableReason(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return describe(errno);
    if ((st.st_mode & S_IFMT) == S_IFDIR) return "is a directory";
    if ((st.st_mode & S_IFMT) != S_IFREG) return "is a FIFO, device or socket, not a regular file";
#ifdef _WIN32
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    // A regular file cannot block on open, so opening it is a safe test of the permissions.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
    if (fd < 0) return describe(errno);
    sysClose(fd);
    return std::string();
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::fail(const std::string& what, int err) {
    if (m_error.empty()) m_error = "cannot " + what + " '" + m_path + "': " + describe(err);
    return false;
}

void OutputFile::closeQuietly() {
    if (m_fd >= 0 && m_ownsFd) sysClose(m_fd);
    m_fd = -1;
    m_ownsFd = false;
}

bool OutputFile::open(const std::string& path) {
    abandon();
    m_path = path;
    m_error.clear();
    m_buffer.clear();
    m_target = resolveLinks(path);

    // What the path reaches, with every link followed by the system itself: also the links of
    // /proc to open files, whose targets name no path ("/memfd:x (deleted)", "pipe:[7]").
    struct stat st, reached;
    if (::stat(path.c_str(), &reached) == 0) {
        if ((reached.st_mode & S_IFMT) == S_IFDIR) return fail("write", EISDIR);
        const bool regular = (reached.st_mode & S_IFMT) == S_IFREG;
        const bool named = ::stat(m_target.c_str(), &st) == 0 && st.st_dev == reached.st_dev &&
                           st.st_ino == reached.st_ino;
        if (!regular || !named) {
            // Devices and FIFOs cannot be replaced by a rename, nor can a file that no path
            // names: they are written through the path as they are (a file emptied first).
            m_target = path;
            m_fd = regular ? sysOpenTruncated(path.c_str()) : sysOpenExisting(path.c_str());
            if (m_fd < 0) return fail("open", errno);
            m_ownsFd = true;
            return true;
        }
    }

    // A hidden temporary beside the target, so the final rename stays on one file system.
    static std::atomic<unsigned> counter{0};
    const std::string folder = folderOf(m_target);
    const std::string base = m_target.substr(folder.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = folder + "." + base + ".tmp-" + std::to_string(processId()) + "-" +
                 std::to_string(counter++);
        m_fd = sysOpenNew(m_temp.c_str());
        if (m_fd >= 0) break;
        if (errno != EEXIST) {
            const int err = errno;
            m_temp.clear();
            return fail("write", err);
        }
    }
    if (m_fd < 0) {
        m_temp.clear();
        return fail("write", EEXIST);
    }
    m_ownsFd = true;
    m_slot = rememberTemporary(m_temp);
#ifndef _WIN32
    // Replacing a file keeps its permissions; a new file gets the usual ones (umask applied).
    if (::stat(m_target.c_str(), &st) == 0) ::fchmod(m_fd, st.st_mode & 07777);
#endif
    return true;
}

bool OutputFile::openStandardOutput() {
    abandon();
    m_path = "-";
    m_target.clear();
    m_error.clear();
    m_buffer.clear();
    std::fflush(stdout);  // whatever stdio holds comes first
    m_fd = 1;
    m_ownsFd = false;
    return true;
}

bool OutputFile::flushBuffer() {
    const char* p = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0) {
        const ssize_type n = sysWrite(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_buffer.clear();
            return fail("write", errno);
        }
        if (n == 0) {
            m_buffer.clear();
            return fail("write", EIO);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (failed()) return false;
    if (m_fd < 0) return fail("write", EBADF);
    const char* bytes = static_cast<const char*>(data);
    if (m_buffer.size() + size > kBufferSize) {
        if (!flushBuffer()) return false;
        if (size > kBufferSize) {
            m_buffer.assign(bytes, size);
            return flushBuffer();
        }
    }
    m_buffer.append(bytes, size);
    return true;
}

bool OutputFile::commit() {
    if (m_fd < 0) {
        if (!failed()) fail("write", EBADF);
        abandon();
        return false;
    }
    if (!failed()) flushBuffer();
    if (m_temp.empty()) {
        // Written directly: standard output or a device. Only the close can still fail.
        if (m_ownsFd && sysClose(m_fd) != 0 && !failed()) fail("close", errno);
        m_fd = -1;
        m_ownsFd = false;
        return !failed();
    }
    if (!failed() && sysSync(m_fd) != 0) fail("write", errno);
    const int closed = sysClose(m_fd);
    m_fd = -1;
    m_ownsFd = false;
    if (closed != 0 && !failed()) fail("close", errno);
    if (!failed() && sysRename(m_temp.c_str(), m_target.c_str()) != 0) fail("replace", errno);
    if (failed()) sysUnlink(m_temp.c_str());
    forgetTemporary();
    return !failed();
}

// After the temporary is renamed or removed: a signal from here on finds nothing to remove.
void OutputFile::forgetTemporary() {
    forgetSlot(m_slot);
    m_slot = -1;
    m_temp.clear();
}

void OutputFile::abandon() {
    closeQuietly();
    if (!m_temp.empty()) sysUnlink(m_temp.c_str());
    forgetTemporary();
    m_buffer.clear();
}

bool writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* error) {
    OutputFile file;
    const bool ok = file.open(path) && file.write(data, size) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

}  // namespace tqcv
