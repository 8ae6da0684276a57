// Grey region measures: two passes over the levels of a blob's pixels, the first for the sums,
// the weighted raw moments and the mode's values, the second for the central moments of the
// positions (about the weighted centroid) and of the levels (about their mean).
#include "blob/region_grey.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tqcv {
namespace detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The most frequent of the values (reordered), the smallest among equally frequent ones.
double modeOf(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    double best = values.front();
    size_t bestCount = 0;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j < values.size() && values[j] == values[i]) ++j;
        if (j - i > bestCount) {
            bestCount = j - i;
            best = values[i];
        }
        i = j;
    }
    return best;
}

// Adds v c^0 .. v c^3 for the pixels of one row piece into sums, c counted from `from`.
template <class T>
void weightedSums(const T* levels, int count, double from, double (&sums)[4]) {
    for (int k = 0; k < count; ++k) {
        const double v = static_cast<double>(levels[k]);
        if (std::isnan(v)) continue;
        const double c = from + k;
        sums[0] += v;
        sums[1] += v * c;
        sums[2] += v * c * c;
        sums[3] += v * c * c * c;
    }
}

// Adds the piece's sums to the matrix, each times a power of its row r.
void addRow(double r, const double (&sums)[4], double (&matrix)[4][4]) {
    double power = 1;
    for (int i = 0; i < 4; ++i, power *= r)
        for (int j = 0; j < 4; ++j) matrix[i][j] += power * sums[j];
}

template <class T>
GreyRegion measureLevels(const IplImage* image, const std::vector<PixelRun>& runs) {
    GreyRegion g;
    if (runs.empty()) return g;
    int minX = runs.front().x0;
    for (const PixelRun& r : runs) minX = std::min(minX, r.x0);
    const int minY = runs.front().y;
    constexpr bool kBytes = std::is_same_v<T, unsigned char>;
    uint64_t histogram[256] = {};
    thread_local std::vector<double> values;
    values.clear();
    double count = 0;
    long double sum = 0;
    forRunPixels<T>(image, runs, [&](const T* levels, int n, int x0, int y) {
        double sums[4] = {};
        weightedSums(levels, n, double(x0) - minX, sums);
        addRow(double(y) - minY, sums, g.raw);
        sum += sums[0];
        for (int k = 0; k < n; ++k) {
            if constexpr (kBytes) {
                ++histogram[levels[k]];
            } else {
                const double v = static_cast<double>(levels[k]);
                if (std::isnan(v)) continue;
                values.push_back(v);
            }
        }
        count += kBytes ? n : 0;
    });
    if constexpr (!kBytes) count = static_cast<double>(values.size());
    if (count == 0) return GreyRegion{};
    g.count = count;
    g.mean = static_cast<double>(sum / count);
    if constexpr (kBytes) {
        g.mode = double(std::max_element(histogram, histogram + 256) - histogram);
    } else {
        g.mode = modeOf(values);
    }
    g.centroidRow = g.raw[1][0] / g.raw[0][0];
    g.centroidCol = g.raw[0][1] / g.raw[0][0];
    double m2 = 0, m3 = 0, m4 = 0;
    forRunPixels<T>(image, runs, [&](const T* levels, int n, int x0, int y) {
        double sums[4] = {};
        weightedSums(levels, n, double(x0) - minX - g.centroidCol, sums);
        addRow(double(y) - minY - g.centroidRow, sums, g.central);
        for (int k = 0; k < n; ++k) {
            const double v = static_cast<double>(levels[k]);
            if (std::isnan(v)) continue;
            const double d = v - g.mean, d2 = d * d;
            m2 += d2;
            m3 += d2 * d;
            m4 += d2 * d2;
        }
    });
    m2 /= count;
    m3 /= count;
    m4 /= count;
    g.skewness = m2 > 0 ? m3 / (m2 * std::sqrt(m2)) : kNaN;
    g.kurtosis = m2 > 0 ? m4 / (m2 * m2) - 3 : kNaN;
    return g;
}

GreyRegion measureImage(const IplImage* image, const std::vector<PixelRun>& runs) {
    switch (static_cast<unsigned>(image->depth)) {
        case IPL_DEPTH_8U:
            return measureLevels<unsigned char>(image, runs);
        case IPL_DEPTH_8S:
            return measureLevels<signed char>(image, runs);
        case IPL_DEPTH_16U:
            return measureLevels<uint16_t>(image, runs);
        case IPL_DEPTH_16S:
            return measureLevels<int16_t>(image, runs);
        case IPL_DEPTH_32S:
            return measureLevels<int32_t>(image, runs);
        case IPL_DEPTH_32F:
            return measureLevels<float>(image, runs);
        default:
            return measureLevels<double>(image, runs);
    }
}

// The thread's memo: valid only while a GreyMeasureScope lives.
struct GreyMemo {
    int scopes = 0;
    bool known = false;
    const CBlob* blob = nullptr;
    const IplImage* image = nullptr;
    const char* data = nullptr;
    GreyRegion value;
};

GreyMemo& memo() {
    thread_local GreyMemo m;
    return m;
}

}  // namespace

const GreyRegion& greyRegionOf(CBlob& blob, IplImage* image, MeasureCache& local) {
    GreyMemo& m = memo();
    if (m.scopes > 0 && m.known && m.blob == &blob && m.image == image &&
        m.data == (image ? image->imageData : nullptr))
        return m.value;
    GreyRegion value =
        isGreyImage(image) ? measureImage(image, greyRunsOf(blob, local)) : GreyRegion{};
    m.value = value;
    m.known = m.scopes > 0;
    m.blob = &blob;
    m.image = image;
    m.data = image ? image->imageData : nullptr;
    return m.value;
}

}  // namespace detail

GreyMeasureScope::GreyMeasureScope() {
    ++detail::memo().scopes;
    detail::memo().known = false;
}

GreyMeasureScope::~GreyMeasureScope() {
    --detail::memo().scopes;
    detail::memo().known = false;
}

}  // namespace tqcv
