// PrintBlobs into an anonymous file, read back whole.
#include "blob_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

// A file only this process sees, removed when closed; its path for PrintBlobs.
struct ScratchFile {
    int fd = -1;
    std::string path;
    std::string unlinkPath;  // the temporary file's own name, when one had to be made

    ScratchFile() {
#ifdef __linux__
        fd = ::memfd_create("tqcv-report", MFD_CLOEXEC);
        if (fd >= 0) {
            path = "/proc/self/fd/" + std::to_string(fd);
            if (::access(path.c_str(), W_OK) == 0) return;
            ::close(fd);
            fd = -1;
        }
#endif
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tqcv-report-XXXXXX").string();
        fd = ::mkstemp(&pattern[0]);
        if (fd >= 0) path = unlinkPath = pattern;
    }
    ~ScratchFile() {
        if (fd >= 0) ::close(fd);
        if (!unlinkPath.empty()) ::unlink(unlinkPath.c_str());
    }
};

}  // namespace

std::string blobReport(const CBlobResult& blobs) {
    ScratchFile scratch;
    if (scratch.fd < 0)
        throw ToolError(std::string("cannot make a scratch file for the report: ") +
                        std::strerror(errno));
    std::string name = scratch.path;
    blobs.PrintBlobs(&name[0]);
    std::string bytes;
    char buffer[1 << 16];
    if (::lseek(scratch.fd, 0, SEEK_SET) != 0)
        throw ToolError(std::string("cannot read the report back: ") + std::strerror(errno));
    for (;;) {
        const ssize_t n = ::read(scratch.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw ToolError(std::string("cannot read the report back: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // PrintBlobs writes one line per blob; fewer means its file writes failed on the way.
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n');
    if (lines != blobs.GetNumBlobs() || (!bytes.empty() && bytes.back() != '\n'))
        throw ToolError("the library's report writer wrote " + std::to_string(lines) + " of " +
                        std::to_string(blobs.GetNumBlobs()) + " lines");
    return bytes;
}

}  // namespace tqcv::tool
