// tqcv demo: blobs and target on the bundled samples, with every output written to a folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "commands.hpp"
#include "common.hpp"

namespace tqcv_tool {

namespace fs = std::filesystem;

namespace {

struct DemoOptions {
    std::string out = "tqcv-demo";
    std::string samples;
};

bool hasSamples(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "blobs.png", ec) && fs::exists(dir / "crossing.png", ec);
}

// --samples, else the installed copy beside the program, else the source tree's.
fs::path findSamples(const DemoOptions& o) {
    if (!o.samples.empty()) {
        if (!hasSamples(o.samples))
            throw ToolError("--samples '" + o.samples + "' holds no blobs.png and crossing.png");
        return o.samples;
    }
    std::error_code ec;
    const fs::path program = fs::canonical("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = program.parent_path().parent_path() / TQCV_INSTALLED_SAMPLES_DIR;
        if (hasSamples(installed)) return installed;
    }
    if (hasSamples(TQCV_SOURCE_SAMPLES_DIR)) return TQCV_SOURCE_SAMPLES_DIR;
    throw ToolError("cannot find the bundled samples; give their folder with --samples");
}

void makeFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw ToolError("--out '" + dir.string() + "': cannot create the folder" +
                        (ec ? " (" + ec.message() + ")" : std::string()));
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw ToolError("cannot write '" + path.string() + "'");
}

void printFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    std::size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.first.size());
    for (const auto& f : files)
        std::printf("  %-*s  %s\n", static_cast<int>(width), f.first.c_str(), f.second.c_str());
}

int runDemo(const DemoOptions& o) {
    const fs::path samples = findSamples(o);
    const fs::path out(o.out);
    makeFolder(out);
    std::printf("tqcv demo: samples from %s, results in %s\n\n", samples.string().c_str(),
                out.string().c_str());

    BlobsOptions blobs;
    blobs.images = {(samples / "blobs.png").string()};
    blobs.filters = {"area>=20"};
    blobs.report = (out / "blobs-report.txt").string();
    blobs.csv = (out / "blobs.csv").string();
    blobs.json = (out / "blobs.json").string();
    blobs.overlay = (out / "blobs-overlay.png").string();
    blobs.quiet = true;
    std::vector<BlobsResult> blobResults;
    const int blobsCode = runBlobs(blobs, &blobResults);
    std::printf("blobs (filter %s):\n", blobs.filters[0].c_str());
    for (const BlobsResult& r : blobResults)
        if (r.error.empty()) std::fputs(blobTable(r, true).c_str(), stdout);

    TargetOptions target;
    target.images = {(samples / "crossing.png").string()};
    target.dump = (out / "crossing-dump").string();
    target.log = true;
    target.quiet = true;
    std::vector<TargetResult> targetResults;
    const int targetCode = runTarget(target, &targetResults);
    const fs::path targetJsonPath = out / "crossing.json";
    writeText(targetJsonPath, targetJson(targetResults));
    std::printf("\ntarget (two passes, ratio 1/3):\n");
    for (const TargetResult& r : targetResults) {
        if (r.ok)
            std::printf("%s: crossing at x=%s y=%s, quality %s\n", r.image.c_str(),
                        formatFixed(r.x, 4).c_str(), formatFixed(r.y, 4).c_str(),
                        formatFixed(r.quality, 4).c_str());
        for (const std::string& line : r.log) std::printf("  %s\n", line.c_str());
    }

    std::printf("\nfiles:\n");
    std::vector<std::pair<std::string, std::string>> files{
        {blobs.report, "the library's blob report"},
        {blobs.csv, "one row per blob, one column per feature"},
        {blobs.json, "the same as JSON"},
        {blobs.overlay, "each blob in its own colour, numbered"},
        {targetJsonPath.string(), "the crossing's position, quality and log"},
    };
    // With two levels the dump of level 2 shows the coarse pass, that of level 1 the fine one.
    for (const TargetResult& r : targetResults)
        for (const std::string& dump : r.written)
            files.push_back(
                {dump, dump.size() > 6 && dump.compare(dump.size() - 6, 6, "_2.jpg") == 0
                           ? "the locator's montage, pass 1 (whole patch)"
                           : "the locator's montage, pass 2 (window round pass 1)"});
    printFiles(files);
    return blobsCode != kExitOk || targetCode != kExitOk ? kExitFailed : kExitOk;
}

}  // namespace

void addDemoCommand(CLI::App& app) {
    auto o = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Run blobs and target on the bundled samples and write every output");
    cmd->add_option("--out", o->out, "Folder for the results (default ./tqcv-demo)");
    cmd->add_option("--samples", o->samples, "Folder holding blobs.png and crossing.png");
    cmd->callback([o] { commandExitCode() = runDemo(*o); });
}

}  // namespace tqcv_tool
