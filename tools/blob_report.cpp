// PrintBlobs into a private scratch folder, read back whole.
#include "blob_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

// A new folder that only this process uses (mode 0700), removed with its contents.
struct ScratchFolder {
    std::string path;

    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tqcv-report-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) != nullptr) path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string blobReport(const CBlobResult& blobs) {
    ScratchFolder scratch;
    if (scratch.path.empty())
        throw ToolError(std::string("cannot make a scratch folder for the report: ") +
                        std::strerror(errno));
    std::string name = scratch.path + "/report.txt";
    blobs.PrintBlobs(&name[0]);
    // The library replaces the file whole, so it is read back by its name.
    std::ifstream in(name, std::ios::binary);
    if (!in) throw ToolError("the library's report writer could not write the report");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError("cannot read the report back");
    // PrintBlobs writes one line per blob; fewer means its file writes failed on the way.
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n');
    if (lines != blobs.GetNumBlobs() || (!bytes.empty() && bytes.back() != '\n'))
        throw ToolError("the library's report writer wrote " + std::to_string(lines) + " of " +
                        std::to_string(blobs.GetNumBlobs()) + " lines");
    return bytes;
}

}  // namespace tqcv::tool
