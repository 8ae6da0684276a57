// Local thresholds: an image of levels, each from the pixel's neighbourhood, computed as
// scikit-image's threshold_local (mean and Gaussian, borders mirrored as SciPy's 'reflect'),
// threshold_niblack and threshold_sauvola (windows summed from integral images of the image
// padded as NumPy's 'reflect'). The arithmetic is scikit-image's, step by step and in its
// types: single precision for a 32-bit float image, double for every other.
#include <cmath>
#include <cstdint>
#include <vector>

#include "blob/threshold_methods.hpp"

namespace tqcv {
namespace detail {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Position i of a line of n under SciPy's 'reflect' (d c b a | a b c d | d c b a).
long long scipyReflect(long long i, long long n) {
    const long long period = 2 * n;
    long long k = ((i % period) + period) % period;
    return k < n ? k : period - 1 - k;
}

// Position i of a line of n under NumPy's pad 'reflect' (d c b | a b c d | c b a).
long long numpyReflect(long long i, long long n) {
    if (n == 1) return 0;
    const long long period = 2 * (n - 1);
    long long k = ((i % period) + period) % period;
    return k < n ? k : period - k;
}

// NumPy's pairwise sum of a contiguous float64 array, as np.sum adds it.
double pairwiseSum(const double* a, std::size_t n) {
    if (n < 8) {
        double sum = 0.;
        for (std::size_t i = 0; i < n; ++i) sum += a[i];
        return sum;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) sum += a[i];
        return sum;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwiseSum(a, half) + pairwiseSum(a + half, n - half);
}

// SciPy's Gaussian weights of gaussian_filter1d (truncated at 4 sigma), centre at `radius`.
std::vector<double> gaussianWeights(double sigma, int& radius) {
    radius = static_cast<int>(4.0 * sigma + 0.5);
    const double scale = -0.5 / (sigma * sigma);
    std::vector<double> w(static_cast<std::size_t>(2 * radius + 1));
    for (int x = -radius; x <= radius; ++x)
        w[static_cast<std::size_t>(x + radius)] = std::exp(scale * double(x * x));
    const double sum = 0.0 + pairwiseSum(w.data(), w.size());
    for (double& v : w) v = v / sum;
    return w;
}

// One pass of a SciPy line filter along rows (`vertical` false) or columns of `src` into
// `dst` (both W), each line extended by mirroring, filtered in double and stored in W.
template <class W, class Filter>
void filterLines(const cv::Mat& src, cv::Mat& dst, bool vertical, int reach, Filter filter) {
    const int lines = vertical ? src.cols : src.rows;
    const int length = vertical ? src.rows : src.cols;
    std::vector<double> line(static_cast<std::size_t>(length + 2 * reach));
    std::vector<double> out(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        for (int i = -reach; i < length + reach; ++i) {
            const int k = static_cast<int>(scipyReflect(i, length));
            line[static_cast<std::size_t>(i + reach)] =
                static_cast<double>(vertical ? src.at<W>(k, l) : src.at<W>(l, k));
        }
        filter(line.data() + reach, length, out.data());
        for (int i = 0; i < length; ++i)
            (vertical ? dst.at<W>(i, l) : dst.at<W>(l, i)) = static_cast<W>(out[i]);
    }
}

// uniform_filter1d: a running sum over the window (the entering pixel less the leaving one
// added), divided by the size at every step.
template <class W>
void uniformPass(const cv::Mat& src, cv::Mat& dst, bool vertical, int size) {
    const int before = size / 2;
    filterLines<W>(src, dst, vertical, size, [&](const double* in, int length, double* out) {
        double sum = 0.0;
        for (int i = 0; i < size; ++i) sum += in[i - before];
        out[0] = sum / static_cast<double>(size);
        for (int i = 1; i < length; ++i) {
            sum += in[i - before + size - 1] - in[i - before - 1];
            out[i] = sum / static_cast<double>(size);
        }
    });
}

// correlate1d with a symmetric kernel: the centre's product, then each pair of mirrored
// neighbours added together, from the outermost in.
template <class W>
void gaussianPass(const cv::Mat& src, cv::Mat& dst, bool vertical, double sigma) {
    int radius = 0;
    const std::vector<double> w = gaussianWeights(sigma, radius);
    const double* centre = w.data() + radius;
    filterLines<W>(src, dst, vertical, radius, [&](const double* in, int length, double* out) {
        for (int i = 0; i < length; ++i) {
            double sum = in[i] * centre[0];
            for (int j = -radius; j < 0; ++j) sum += (in[i + j] + in[i - j]) * centre[j];
            out[i] = sum;
        }
    });
}

// threshold_local's mean and Gaussian: the image in W, filtered down its columns, then along
// its rows, less the offset.
template <class W>
cv::Mat meanLevels(const cv::Mat& image, const Threshold& t) {
    cv::Mat source, levels(image.size(), cv::DataType<W>::type);
    image.convertTo(source, cv::DataType<W>::type);
    if (t.method == Threshold::Method::kLocalMean) {
        if (t.window > 1) {
            uniformPass<W>(source, levels, true, t.window);
            uniformPass<W>(levels, levels, false, t.window);
        } else {
            source.copyTo(levels);
        }
    } else {
        const double sigma = (t.window - 1) / 6.0;
        if (sigma > 1e-15) {
            gaussianPass<W>(source, levels, true, sigma);
            gaussianPass<W>(levels, levels, false, sigma);
        } else {
            source.copyTo(levels);
        }
    }
    const W offset = static_cast<W>(t.offset);
    levels.forEach<W>([&](W& v, const int*) { v = static_cast<W>(v - offset); });
    return levels;
}

// The half range of the image's type, Sauvola's default R (floats: -1 to 1).
double halfRange(int depth) {
    switch (depth) {
        case CV_8U:
            return 127.5;
        case CV_8S:
            return 127.5;
        case CV_16U:
        case CV_16S:
            return 32767.5;
        case CV_32S:
            return 0.5 * (2147483647.0 + 2147483648.0);
        default:
            return 1.0;
    }
}

// Niblack and Sauvola: the window's mean and deviation from integral images (in double) of the
// image in W padded by NumPy's 'reflect', one more row and column before than after.
template <class W>
cv::Mat deviationLevels(const cv::Mat& image, const Threshold& t) {
    const int k = t.window, before = k / 2 + 1;
    const int rows = image.rows + k, cols = image.cols + k;
    cv::Mat source;
    image.convertTo(source, cv::DataType<W>::type);
    // Integral images with a row and a column of zeros before them, so that corner (r, c)
    // holds the sum of padded rows < r and columns < c: the inclusive sums moved by one.
    cv::Mat sum(rows + 1, cols + 1, CV_64F, cv::Scalar(0)), squares = sum.clone();
    for (int r = 0; r < rows; ++r) {
        const int y = static_cast<int>(numpyReflect(r - before, image.rows));
        for (int c = 0; c < cols; ++c) {
            const W v = source.at<W>(y, static_cast<int>(numpyReflect(c - before, image.cols)));
            // Down the columns first, then along the rows, as NumPy's cumsums run.
            sum.at<double>(r + 1, c + 1) = sum.at<double>(r, c + 1) + static_cast<double>(v);
            squares.at<double>(r + 1, c + 1) =
                squares.at<double>(r, c + 1) + static_cast<double>(static_cast<W>(v * v));
        }
    }
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            sum.at<double>(r, c) += sum.at<double>(r, c - 1);
            squares.at<double>(r, c) += squares.at<double>(r, c - 1);
        }
    const W area = static_cast<W>(double(k) * double(k));
    const W kW = static_cast<W>(t.k);
    const W range = static_cast<W>(t.r > 0 ? t.r : halfRange(image.depth()));
    cv::Mat levels(image.size(), cv::DataType<W>::type);
    auto window = [&](const cv::Mat& s, int y, int x) {
        double v = s.at<double>(y + 1, x + 1);
        v += -s.at<double>(y + 1, x + k + 1);
        v += -s.at<double>(y + k + 1, x + 1);
        v += s.at<double>(y + k + 1, x + k + 1);
        return static_cast<W>(static_cast<W>(v) / area);
    };
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const W m = window(sum, y, x), g2 = window(squares, y, x);
            const W variance = static_cast<W>(g2 - static_cast<W>(m * m));
            const W s = static_cast<W>(std::sqrt(variance > 0 ? variance : W(0)));
            levels.at<W>(y, x) =
                t.method == Threshold::Method::kNiblack
                    ? static_cast<W>(m - static_cast<W>(kW * s))
                    : static_cast<W>(
                          m *
                          static_cast<W>(1 + static_cast<W>(kW * static_cast<W>(s / range - 1))));
        }
    return levels;
}

template <class W>
cv::Mat levelsIn(const cv::Mat& image, const Threshold& t) {
    return t.method == Threshold::Method::kLocalMean ||
                   t.method == Threshold::Method::kLocalGaussian
               ? meanLevels<W>(image, t)
               : deviationLevels<W>(image, t);
}

}  // namespace

bool localLevels(const cv::Mat& image, const Threshold& threshold, cv::Mat& levels,
                 std::string* error) {
    CV_DbgAssert(isLocalMethod(threshold.method));
    if (threshold.window < 1 || threshold.window % 2 == 0)
        return refuse(error, "the window must be an odd number of pixels, got " +
                                 std::to_string(threshold.window));
    if (image.total() == 0) {
        levels.create(image.size(), image.depth() == CV_32F ? CV_32F : CV_64F);
        return true;
    }
    levels = image.depth() == CV_32F ? levelsIn<float>(image, threshold)
                                     : levelsIn<double>(image, threshold);
    return true;
}

}  // namespace detail
}  // namespace tqcv
