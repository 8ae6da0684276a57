// Fuzzes the target locator: patches of 1 to 400 pixels a side (chequerboard crossings, tiled
// arbitrary bytes, flat grey, with odd row steps and regions of interest), all three run
// overloads with levels 0 to 5, with and without log, several calls on one locator, any ratio.
// Invariants: no crash or sanitizer report, a false result leaves no NaN in the outputs, and
// the log only grows.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <tqcvtools/target.hpp>
#include <vector>

#include "fuzz_images.hpp"
#include "fuzz_input.hpp"
#include "patches.hpp"

using tqcvfuzz::ByteImage;
using tqcvfuzz::ByteReader;
using tqcvfuzz::require;

namespace {

// The patch as the raw overload takes it: 4 bytes per pixel, the first one grey.
std::vector<unsigned char> rawBuffer(const ByteImage& patch, ByteReader& in) {
    std::vector<unsigned char> raw(static_cast<size_t>(patch.width()) * patch.height() * 4);
    const unsigned char filler = in.byte();
    for (int y = 0; y < patch.height(); ++y)
        for (int x = 0; x < patch.width(); ++x) {
            unsigned char* p = &raw[4 * (static_cast<size_t>(y) * patch.width() + x)];
            p[0] = patch.at(x, y);
            p[1] = p[2] = p[3] = filler;
        }
    return raw;
}

std::string dumpDirectory() {
    static const std::string dir = [] {
        std::string d = "/tmp/tqcv-fuzz-dump-" + std::to_string(getpid());
        ::mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

void oneCall(CalcPOI& locator, ByteReader& in) {
    ByteImage patch = tqcvfuzz::makePatch(in, 400);
    const int overload = in.range(0, 2);
    const int levels = in.range(0, 5);
    const int offsetX = in.range(-1000, 1000), offsetY = in.range(-1000, 1000);
    const bool withLog = in.flag();
    std::string log = withLog ? std::string(in.range(0, 3), 'x') : std::string();
    const std::string before = log;
    std::string dumpName;
    const int dumpKind = in.range(0, 31);
    if (dumpKind == 0) dumpName = dumpDirectory() + "/patch";
    if (dumpKind == 1) dumpName = dumpDirectory() + "/no/such/folder/patch";

    double x = -7.0, y = -7.0, quality = 0.25;
    const char* dump = dumpName.empty() ? nullptr : dumpName.c_str();
    std::string* logPtr = withLog ? &log : nullptr;
    bool ok = false;
    try {
        if (overload == 0) {
            ok = locator.run(patch.header(), offsetX, offsetY, x, y, quality, levels, dump, logPtr);
        } else if (overload == 1) {
            ok = locator.run(patch.header(), x, y, quality, levels, dump, logPtr);
        } else {
            std::vector<unsigned char> raw = rawBuffer(patch, in);
            ok = locator.run(raw.data(), patch.width(), patch.height(), offsetX, offsetY, x, y,
                             quality, levels, dump, logPtr);
        }
    } catch (const cv::Exception& e) {
        if (tqcvfuzz::strictAboutOpenCvErrors())
            tqcvfuzz::fail(e.what(), patch.width(), patch.height());
    }
    if (std::getenv("TQCV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%dx%d overload %d levels %d: %d (%g, %g) %g\n", patch.width(),
                     patch.height(), overload, levels, ok, x, y, quality);
    for (int level = 0; dump && level <= 2; ++level)
        std::remove((dumpName + "_" + std::to_string(level) + ".jpg").c_str());
    if (!ok)
        require(!std::isnan(x) && !std::isnan(y) && !std::isnan(quality),
                "a false result leaves no NaN", patch.width(), patch.height());
    require(log.compare(0, before.size(), before) == 0, "the log only grows");
    if (!withLog) require(log.empty(), "no log string, no text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const double ratios[] = {1.0 / 3.0, 0.25, 0.5, 1.0, 1.5, 0.01};
    CalcPOI locator(ratios[in.range(0, 5)]);
    for (int calls = in.range(1, 3); calls > 0; --calls) oneCall(locator, in);
    CalcPOI copy(locator);
    copy = locator;
    return 0;
}
