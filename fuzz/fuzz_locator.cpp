// Fuzzes the target locator: patches of 1 to 400 pixels a side (chequerboard crossings, tiled
// arbitrary bytes, flat grey, with odd row steps and regions of interest), all three run
// overloads with levels 0 to 5, with and without log, several calls on one locator, any ratio.
// Invariants: no crash or sanitizer report, a false result leaves no NaN in the outputs, the
// log only grows, and a successful location of a clean render lies on a crossing that was drawn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/target.hpp>

#include "fuzz_images.hpp"
#include "fuzz_input.hpp"
#include "patches.hpp"

using tqcv::fuzz::ByteImage;
using tqcv::fuzz::ByteReader;
using tqcv::fuzz::require;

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

// Renders clean enough that a successful location must lie on a crossing that was drawn:
// nothing but the pattern, little noise, good contrast, squares large enough to be seen.
bool isClean(const tqcv::fuzz::Drawn& d) {
    return d.crossing && d.clean && d.noise <= 8 && d.contrast >= 64 &&
           (d.side == 0 || d.side >= 24);
}

// Distance from (x, y) to the nearest point about which the drawn pattern is symmetric under a
// half turn, which is what the locator finds: the crossing of four fields; on a chequerboard any
// corner of its squares, or any square's centre.
double distanceToCrossing(const tqcv::fuzz::Drawn& d, double x, double y) {
    const double dx = x - d.cx, dy = y - d.cy;
    if (d.side == 0) return std::hypot(dx, dy);
    const double c = std::cos(d.angle), s = std::sin(d.angle);
    const double u = dx * c + dy * s, v = -dx * s + dy * c;
    auto toLattice = [&](double shift) {
        const double a = u - shift, b = v - shift;
        return std::hypot(a - d.side * std::round(a / d.side), b - d.side * std::round(b / d.side));
    };
    return std::min(toLattice(0), toLattice(d.side / 2));
}

// A binary render places each edge only to within half a pixel, and a pass sees its input
// resampled to the 121-pixel working image: the tolerance is this many working pixels (clean
// renders came out within 0.52 of them over 400 successful locations).
constexpr double kCleanTolerance = 1.0;
// The locator reports success with the correlation's quality, and a low quality is its way of
// saying the result is not to be trusted (a second-pass window sized for another patch can
// settle between fields). Only results it vouches for are held to the tolerance; good
// crossings come out well above this.
constexpr double kTrustedQuality = 0.9;

// One locator and what decides the side of its second-pass window: the ratio and the width of
// the first input it prepared.
struct Locator {
    CalcPOI poi;
    double ratio;
    int firstWidth = 0;
};

// The size of a working pixel in the patch's pixels for the pass that gave the result: the
// patch's own pass for one level, else the pass on the second-pass window.
double workingPixel(const Locator& locator, const ByteImage& patch, int levels) {
    auto scale = [](int w, int h) { return std::max({1.0, (w - 1) / 120.0, (h - 1) / 120.0}); };
    if (levels <= 1) return scale(patch.width(), patch.height());
    int side = static_cast<int>(locator.firstWidth * locator.ratio);
    if (side % 2 == 0) ++side;
    return scale(side, side);
}

void oneCall(Locator& owner, ByteReader& in) {
    CalcPOI& locator = owner.poi;
    tqcv::fuzz::Drawn drawn;
    ByteImage patch = tqcv::fuzz::makePatch(in, 400, &drawn);
    if (owner.firstWidth == 0) owner.firstWidth = cvGetSize(patch.header()).width;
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
        if (tqcv::fuzz::strictAboutOpenCvErrors())
            tqcv::fuzz::fail(e.what(), patch.width(), patch.height());
    }
    if (std::getenv("TQCV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%dx%d overload %d levels %d: %d (%g, %g) %g\n", patch.width(),
                     patch.height(), overload, levels, ok, x, y, quality);
    for (int level = 0; dump && level <= 2; ++level)
        std::remove((dumpName + "_" + std::to_string(level) + ".jpg").c_str());
    if (!ok)
        require(!std::isnan(x) && !std::isnan(y) && !std::isnan(quality),
                "a false result leaves no NaN", patch.width(), patch.height());
    if (ok && quality >= kTrustedQuality && isClean(drawn)) {
        const double ox = overload == 1 ? 0 : offsetX, oy = overload == 1 ? 0 : offsetY;
        const double error =
            distanceToCrossing(drawn, x - ox, y - oy) / workingPixel(owner, patch, levels);
        if (std::getenv("TQCV_FUZZ_VERBOSE"))
            std::fprintf(stderr, "clean render: crossing (%g, %g) side %g, error %g\n", drawn.cx,
                         drawn.cy, drawn.side, error);
        if (!(error <= kCleanTolerance)) {
            std::fprintf(stderr, "located (%g, %g) for the crossing drawn at (%g, %g), side %g\n",
                         x - ox, y - oy, drawn.cx, drawn.cy, drawn.side);
            tqcv::fuzz::fail("a clean crossing is located within a working pixel", patch.width(),
                             patch.height());
        }
    }
    require(log.compare(0, before.size(), before) == 0, "the log only grows");
    if (!withLog) require(log.empty(), "no log string, no text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const double ratios[] = {1.0 / 3.0, 0.25, 0.5, 1.0, 1.5, 0.01};
    const double ratio = ratios[in.range(0, 5)];
    Locator locator{CalcPOI(ratio), ratio};
    for (int calls = in.range(1, 3); calls > 0; --calls) oneCall(locator, in);
    CalcPOI copy(locator.poi);
    copy = locator.poi;
    return 0;
}
