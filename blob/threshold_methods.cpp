// The automatic thresholds, each as scikit-image (0.19) computes it, so that a level chosen here
// is the level a scikit-image user gets: the same histogram (one bin per level of an integer
// image from its smallest to its largest, 256 equal bins over a float image's range, NaN left
// out), the same arithmetic in the same types (single precision where scikit-image casts to
// float32), and the first extreme where it takes NumPy's argmax or argmin.
#include "blob/threshold_methods.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>

namespace tqcv {
namespace detail {

namespace {

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Calls work(Type<T>()) with T the pixel type of an image of this depth.
template <class T>
struct Type {
    using type = T;
};

template <class Work>
auto byDepth(int depth, Work work) {
    switch (depth) {
        case CV_8U:
            return work(Type<uint8_t>());
        case CV_8S:
            return work(Type<int8_t>());
        case CV_16U:
            return work(Type<uint16_t>());
        case CV_16S:
            return work(Type<int16_t>());
        case CV_32S:
            return work(Type<int32_t>());
        case CV_32F:
            return work(Type<float>());
        default:
            return work(Type<double>());
    }
}

// The histogram of scikit-image's histogram(image, 256, source_range='image').
struct Histogram {
    std::vector<double> counts;
    std::vector<double> centres;
    double lowest = 0, highest = 0;  // the image's extreme levels
};

template <class T>
bool histogramOf(const cv::Mat& image, Histogram& h, std::string* error) {
    constexpr bool kFloat = std::is_floating_point<T>::value;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (int y = 0; y < image.rows; ++y) {
        const T* row = image.ptr<T>(y);
        for (int x = 0; x < image.cols; ++x) {
            const double v = static_cast<double>(row[x]);
            if (kFloat && std::isnan(v)) continue;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    if (!(lowest <= highest)) return refuse(error, "no level to choose: every pixel is NaN");
    if (!std::isfinite(lowest) || !std::isfinite(highest))
        return refuse(error, "the method needs finite levels: the image holds infinities");
    h.lowest = lowest;
    h.highest = highest;
    if (!kFloat || lowest == highest) {
        // One bin per level from the smallest to the largest (a float image of one level has
        // one bin too, at that level).
        const double span = highest - lowest + 1;
        if (span > double(1 << 20))
            return refuse(error, "a histogram of integer levels spanning more than 2^20 values (" +
                                     numberText(lowest) + " to " + numberText(highest) +
                                     ") is not offered");
        h.counts.assign(static_cast<std::size_t>(span), 0.0);
        for (int y = 0; y < image.rows; ++y) {
            const T* row = image.ptr<T>(y);
            for (int x = 0; x < image.cols; ++x) {
                if (kFloat && std::isnan(static_cast<double>(row[x]))) continue;
                h.counts[static_cast<std::size_t>(static_cast<double>(row[x]) - lowest)] += 1;
            }
        }
        h.centres.resize(h.counts.size());
        for (std::size_t i = 0; i < h.centres.size(); ++i) h.centres[i] = lowest + double(i);
        return true;
    }
    // NumPy's 256 equal bins: edges first + i (last - first) / 256 in the image's type, the last
    // bin closed; values placed by their scaled offset, corrected against the edges.
    constexpr int kBins = 256;
    const double step = (highest - lowest) / kBins;
    std::vector<T> edges(kBins + 1);
    for (int i = 0; i <= kBins; ++i) edges[i] = static_cast<T>(i * step + lowest);
    edges[kBins] = static_cast<T>(highest);
    const double norm = kBins / (highest - lowest);
    h.counts.assign(kBins, 0.0);
    for (int y = 0; y < image.rows; ++y) {
        const T* row = image.ptr<T>(y);
        for (int x = 0; x < image.cols; ++x) {
            const T v = row[x];
            if (std::isnan(static_cast<double>(v))) continue;
            int i = static_cast<int>((static_cast<double>(v) - lowest) * norm);
            if (i >= kBins) i = kBins - 1;
            if (v < edges[i]) --i;
            if (i != kBins - 1 && v >= edges[i + 1]) ++i;
            h.counts[static_cast<std::size_t>(i)] += 1;
        }
    }
    h.centres.resize(kBins);
    for (int i = 0; i < kBins; ++i)
        h.centres[i] = static_cast<double>(static_cast<T>((edges[i] + edges[i + 1]) / 2));
    return true;
}

bool histogramOf(const cv::Mat& image, Histogram& h, std::string* error) {
    return byDepth(image.depth(), [&](auto type) {
        return histogramOf<typename decltype(type)::type>(image, h, error);
    });
}

// The first index of the largest value, NaN winning as NumPy's argmax takes it.
template <class V>
std::size_t firstMaximum(const std::vector<V>& values) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) return i;
        if (values[i] > values[best]) best = i;
    }
    return best;
}

// Otsu: cumulative weights and means from both ends, the first largest between-class variance.
double otsuOf(const Histogram& h) {
    const std::vector<double>& counts = h.counts;
    const std::vector<double>& centres = h.centres;
    const std::size_t n = counts.size();
    std::vector<double> weight1(n), weight2(n), mean1(n), mean2(n);
    double w = 0, m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w += counts[i];
        m += counts[i] * centres[i];
        weight1[i] = w;
        mean1[i] = m / w;
    }
    w = m = 0;
    for (std::size_t i = n; i-- > 0;) {
        w += counts[i];
        m += counts[i] * centres[i];
        weight2[i] = w;
        mean2[i] = m / w;
    }
    std::vector<double> variance(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double d = mean1[i] - mean2[i + 1];
        variance[i] = weight1[i] * weight2[i + 1] * (d * d);
    }
    return centres[firstMaximum(variance)];
}

// Yen: in single precision, from the probability mass function.
double yenOf(const Histogram& h) {
    const std::size_t n = h.counts.size();
    if (n == 1) return h.centres[0];
    const double total = std::accumulate(h.counts.begin(), h.counts.end(), 0.0);
    std::vector<float> pmf(n), p1(n), p1sq(n), p2sq(n);
    for (std::size_t i = 0; i < n; ++i)
        pmf[i] = static_cast<float>(static_cast<float>(h.counts[i]) / total);
    float s = 0, sq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += pmf[i];
        sq += pmf[i] * pmf[i];
        p1[i] = s;
        p1sq[i] = sq;
    }
    sq = 0;
    for (std::size_t i = n; i-- > 0;) {
        sq += pmf[i] * pmf[i];
        p2sq[i] = sq;
    }
    std::vector<float> crit(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const float spread = p1[i] * (1.0f - p1[i]);
        crit[i] = std::log((1.0f / (p1sq[i] * p2sq[i + 1])) * (spread * spread));
    }
    return h.centres[firstMaximum(crit)];
}

// Isodata: the lowest level halfway (within a bin) between the means below and above it.
bool isodataOf(const Histogram& h, double* level, std::string* error) {
    const std::size_t n = h.counts.size();
    if (n == 1) {
        *level = h.centres[0];
        return true;
    }
    std::vector<float> low(n);
    std::vector<double> intensity(n);
    float c = 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        c += static_cast<float>(h.counts[i]);
        low[i] = c;
        // float32 counts times the float64 centres.
        sum += static_cast<double>(static_cast<float>(h.counts[i])) * h.centres[i];
        intensity[i] = sum;
    }
    const double width = h.centres[1] - h.centres[0];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const float high = low[n - 1] - low[i];
        const double lower = intensity[i] / static_cast<double>(low[i]);
        const double higher = (intensity[n - 1] - intensity[i]) / static_cast<double>(high);
        const double distance = (lower + higher) / 2.0 - h.centres[i];
        if (distance >= 0 && distance < width) {
            *level = h.centres[i];
            return true;
        }
    }
    return refuse(error, "the isodata method finds no level halfway between its two means");
}

// Triangle: the level farthest from the line from the peak to the far end of the longer tail.
bool triangleOf(const Histogram& h, double* level, std::string* error) {
    std::vector<double> hist = h.counts;
    const std::size_t n = hist.size();
    std::size_t peak = firstMaximum(hist);
    std::size_t lowIndex = 0, highIndex = n - 1;
    while (hist[lowIndex] <= 0) ++lowIndex;
    while (hist[highIndex] <= 0) --highIndex;
    const bool flip = static_cast<long long>(peak) - static_cast<long long>(lowIndex) <
                      static_cast<long long>(highIndex) - static_cast<long long>(peak);
    if (flip) {
        std::reverse(hist.begin(), hist.end());
        lowIndex = n - highIndex - 1;
        peak = n - peak - 1;
    }
    const std::size_t width = peak - lowIndex;
    if (width == 0)
        return refuse(error, "the triangle method needs levels on both sides of the peak");
    const double norm = std::sqrt(hist[peak] * hist[peak] + double(width) * double(width));
    const double peakHeight = hist[peak] / norm, span = double(width) / norm;
    std::vector<double> length(width);
    for (std::size_t x = 0; x < width; ++x)
        length[x] = peakHeight * double(x) - span * hist[x + lowIndex];
    std::size_t chosen = firstMaximum(length) + lowIndex;
    if (flip) chosen = n - chosen - 1;
    *level = h.centres[chosen];
    return true;
}

// SciPy's uniform_filter1d of size 3 with mirrored ends (d c b a | a b c d): a running sum
// divided at each step.
void smoothThree(std::vector<double>& values) {
    const std::size_t n = values.size();
    auto at = [&](long long i) {
        const long long period = 2 * static_cast<long long>(n);
        long long k = ((i % period) + period) % period;
        if (k >= static_cast<long long>(n)) k = period - 1 - k;
        return values[static_cast<std::size_t>(k)];
    };
    std::vector<double> out(n);
    double sum = at(-1) + at(0) + at(1);
    out[0] = sum / 3;
    for (std::size_t i = 1; i < n; ++i) {
        sum += at(static_cast<long long>(i) + 1) - at(static_cast<long long>(i) - 2);
        out[i] = sum / 3;
    }
    values.swap(out);
}

std::vector<std::size_t> localMaxima(const std::vector<double>& values) {
    std::vector<std::size_t> maxima;
    bool rising = true;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        if (rising) {
            if (values[i + 1] < values[i]) {
                rising = false;
                maxima.push_back(i);
            }
        } else if (values[i + 1] > values[i]) {
            rising = true;
        }
    }
    return maxima;
}

// Minimum: the histogram smoothed until two peaks remain, the lowest point between them.
bool minimumOf(const Histogram& h, double* level, std::string* error) {
    constexpr int kMaxIterations = 10000;
    std::vector<double> smooth = h.counts;
    std::vector<std::size_t> maxima;
    int counter = 0;
    for (; counter < kMaxIterations; ++counter) {
        smoothThree(smooth);
        maxima = localMaxima(smooth);
        if (maxima.size() < 3) break;
    }
    if (maxima.size() != 2)
        return refuse(error, "the minimum method finds no two peaks in the histogram");
    if (counter == kMaxIterations - 1)
        return refuse(error, "the minimum method smoothed the histogram 10000 times");
    std::size_t best = maxima[0];
    for (std::size_t i = maxima[0]; i <= maxima[1]; ++i)
        if (smooth[i] < smooth[best]) best = i;
    *level = h.centres[best];
    return true;
}

// Multi-level Otsu: every choice of classes - 1 levels tried, in single precision, for the
// largest sum of the classes' between-class terms (Liao, Chen and Chung's table, whose first
// cell is 0 as scikit-image leaves it).
class MultiOtsu {
public:
    MultiOtsu(const Histogram& h, int levels) : m_levels(levels), m_bins(h.counts.size()) {
        const double total = std::accumulate(h.counts.begin(), h.counts.end(), 0.0);
        m_zeroth.resize(m_bins);
        m_first.resize(m_bins);
        std::vector<float> prob(m_bins);
        for (std::size_t i = 0; i < m_bins; ++i) prob[i] = static_cast<float>(h.counts[i] / total);
        m_zeroth[0] = m_first[0] = prob[0];
        for (std::size_t i = 1; i < m_bins; ++i) {
            m_zeroth[i] = m_zeroth[i - 1] + prob[i];
            m_first[i] = m_first[i - 1] + static_cast<float>(i) * prob[i];
        }
        m_current.resize(static_cast<std::size_t>(levels));
        m_best.resize(static_cast<std::size_t>(levels));
    }

    std::vector<std::size_t> solve() {
        search(0, 0);
        return m_best;
    }

private:
    float term(std::size_t i, std::size_t j) const {
        if (i == 0) {
            if (j == 0 || m_zeroth[j] <= 0) return 0;
            return (m_first[j] * m_first[j]) / m_zeroth[j];
        }
        const float zeroth = m_zeroth[j] - m_zeroth[i - 1];
        if (!(zeroth > 0)) return 0;
        const float first = m_first[j] - m_first[i - 1];
        return (first * first) / zeroth;
    }

    void search(std::size_t from, std::size_t level) {
        const std::size_t count = static_cast<std::size_t>(m_levels);
        if (level < count) {
            for (std::size_t i = from; i < m_bins - count + level; ++i) {
                m_current[level] = i;
                search(i + 1, level + 1);
            }
            return;
        }
        float sigma = term(0, m_current[0]) + term(m_current[count - 1] + 1, m_bins - 1);
        for (std::size_t i = 0; i + 1 < count; ++i)
            sigma += term(m_current[i] + 1, m_current[i + 1]);
        if (sigma > m_sigmaMax) {
            m_sigmaMax = sigma;
            m_best = m_current;
        }
    }

    int m_levels;
    std::size_t m_bins;
    std::vector<float> m_zeroth, m_first;
    std::vector<std::size_t> m_current, m_best;
    float m_sigmaMax = 0;
};

bool multiOtsuOf(const Histogram& h, int classes, std::vector<double>& levels, std::string* error) {
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        if (h.counts[i] > 0) present.push_back(i);
    if (present.size() < static_cast<std::size_t>(classes))
        return refuse(error, "the image has only " + std::to_string(present.size()) +
                                 " different levels; it cannot be thresholded in " +
                                 std::to_string(classes) + " classes");
    std::vector<std::size_t> chosen;
    if (present.size() == static_cast<std::size_t>(classes)) {
        chosen.assign(present.begin(), present.end() - 1);
    } else {
        // The search tries about bins^(classes - 1) / (classes - 1)! choices.
        double choices = 1;
        for (int c = 1; c < classes; ++c)
            choices *= double(h.counts.size() - static_cast<std::size_t>(c) + 1) / c;
        if (choices > 4e9)
            return refuse(error, "multi-level Otsu in " + std::to_string(classes) +
                                     " classes over " + std::to_string(h.counts.size()) +
                                     " levels would try " + numberText(choices) +
                                     " choices; use fewer classes or levels");
        chosen = MultiOtsu(h, classes - 1).solve();
    }
    levels.clear();
    for (std::size_t i : chosen) levels.push_back(h.centres[i]);
    return true;
}

// The pixels' finite levels, for the methods that read pixels rather than a histogram.
template <class T>
void finiteLevels(const cv::Mat& image, std::vector<double>& out, bool& anyNan, bool& infinite) {
    for (int y = 0; y < image.rows; ++y) {
        const T* row = image.ptr<T>(y);
        for (int x = 0; x < image.cols; ++x) {
            const double v = static_cast<double>(row[x]);
            if (std::isnan(v)) {
                anyNan = true;
            } else if (std::isinf(v)) {
                infinite = true;
            } else {
                out.push_back(v);
            }
        }
    }
}

bool pixelLevels(const cv::Mat& image, std::vector<double>& out, bool& infinite) {
    bool anyNan = false;
    infinite = false;
    out.clear();
    out.reserve(image.total());
    byDepth(image.depth(), [&](auto type) {
        finiteLevels<typename decltype(type)::type>(image, out, anyNan, infinite);
    });
    return !out.empty() || infinite;
}

// Li's fixed-point iteration on levels moved so that the smallest is 0, from their mean, until
// a step moves less than the tolerance. `split(level, sums)` gives the sums and counts of the
// levels above the level and of those at or below it.
template <class Split>
double liIteration(double start, double tolerance, Split split) {
    double next = start, current = -2 * tolerance;
    while (std::fabs(next - current) > tolerance) {
        current = next;
        double sums[4] = {0, 0, 0, 0};  // above: sum, count; at or below: sum, count
        split(current, sums);
        const double fore = sums[0] / sums[1], back = sums[2] / sums[3];
        next = (back - fore) / (std::log(back) - std::log(fore));
        if (std::isnan(next)) break;
    }
    return next;
}

// Li: the minimum cross entropy level. An integer image iterates on its histogram (one bin per
// level, whose sums are exact), a float image on its finite pixels, with half the smallest gap
// between its levels as the tolerance.
bool liOf(const cv::Mat& image, double* level, std::string* error) {
    if (image.depth() <= CV_32S) {
        Histogram h;
        if (!histogramOf(image, h, error)) return false;
        if (h.lowest == h.highest) {
            *level = h.lowest;
            return true;
        }
        double sum = 0, count = 0;
        for (std::size_t i = 0; i < h.counts.size(); ++i) {
            sum += double(i) * h.counts[i];
            count += h.counts[i];
        }
        *level = h.lowest + liIteration(sum / count, 0.5, [&](double t, double* sums) {
                     for (std::size_t i = 0; i < h.counts.size(); ++i) {
                         const int side = double(i) > t ? 0 : 2;
                         sums[side] += double(i) * h.counts[i];
                         sums[side + 1] += h.counts[i];
                     }
                 });
        return true;
    }
    std::vector<double> v;
    bool infinite = false;
    if (!pixelLevels(image, v, infinite))
        return refuse(error, "no level to choose: every pixel is NaN");
    if (v.empty()) {
        *level = 0;  // only infinities of both signs (one sign alone is the one level below)
        return true;
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double lowest = *lo, highest = *hi;
    if (lowest == highest && !infinite) {
        *level = lowest;
        return true;
    }
    std::vector<double> unique(v);
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    double gap = HUGE_VAL;
    for (std::size_t i = 1; i < unique.size(); ++i)
        gap = std::min(gap, (unique[i] - lowest) - (unique[i - 1] - lowest));
    double sum = 0;
    for (double& x : v) {
        x -= lowest;
        sum += x;
    }
    *level = lowest +
             liIteration(sum / static_cast<double>(v.size()), gap / 2, [&](double t, double* sums) {
                 for (double x : v) {
                     const int side = x > t ? 0 : 2;
                     sums[side] += x;
                     sums[side + 1] += 1;
                 }
             });
    return true;
}

// Mean: NumPy's mean; exact for integer images (their sum is exact in 64 bits).
template <class T>
double meanOf(const cv::Mat& image) {
    if constexpr (std::is_integral<T>::value) {
        int64_t sum = 0;
        for (int y = 0; y < image.rows; ++y) {
            const T* row = image.ptr<T>(y);
            for (int x = 0; x < image.cols; ++x) sum += row[x];
        }
        return static_cast<double>(sum) / static_cast<double>(image.total());
    } else {
        long double sum = 0;
        for (int y = 0; y < image.rows; ++y) {
            const T* row = image.ptr<T>(y);
            for (int x = 0; x < image.cols; ++x) sum += row[x];
        }
        return static_cast<double>(sum / static_cast<long double>(image.total()));
    }
}

double meanOf(const cv::Mat& image) {
    return byDepth(image.depth(),
                   [&](auto type) { return meanOf<typename decltype(type)::type>(image); });
}

}  // namespace

bool isLocalMethod(Threshold::Method method) {
    return method == Threshold::Method::kLocalMean || method == Threshold::Method::kLocalGaussian ||
           method == Threshold::Method::kNiblack || method == Threshold::Method::kSauvola;
}

bool globalLevels(const cv::Mat& image, const Threshold& threshold, std::vector<double>& levels,
                  std::string* error) {
    CV_DbgAssert(!isLocalMethod(threshold.method));
    levels.assign(1, 0.0);
    if (image.total() == 0) return refuse(error, "no level to choose in an empty image");
    if (threshold.method == Threshold::Method::kLi) return liOf(image, &levels[0], error);
    if (threshold.method == Threshold::Method::kMean) {
        levels[0] = meanOf(image);
        if (std::isnan(levels[0])) return refuse(error, "the mean of the levels is NaN");
        return true;
    }
    Histogram h;
    if (!histogramOf(image, h, error)) return false;
    switch (threshold.method) {
        case Threshold::Method::kOtsu:
            // One level: scikit-image gives it, and nothing lies above it.
            levels[0] = h.lowest == h.highest ? h.lowest : otsuOf(h);
            return true;
        case Threshold::Method::kYen:
            levels[0] = yenOf(h);
            return true;
        case Threshold::Method::kIsodata:
            return isodataOf(h, &levels[0], error);
        case Threshold::Method::kTriangle:
            return triangleOf(h, &levels[0], error);
        case Threshold::Method::kMinimum:
            return minimumOf(h, &levels[0], error);
        case Threshold::Method::kMultiOtsu:
            return multiOtsuOf(h, threshold.classes, levels, error);
        default:
            return refuse(error, "not a global method");
    }
}

}  // namespace detail
}  // namespace tqcv
