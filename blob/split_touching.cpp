// Touching particles cut apart, as a binary watershed does it: the Euclidean distance of each
// foreground pixel to the background, its maxima that stand out by more than a tolerance (so
// that a concave particle, whose distance ridge dips only a little, keeps one), a watershed
// flooded from them down the distance, and a one-pixel cut where two basins meet. The cut is
// taken from the basin of the lower number, so that no pixel of one particle is left next to a
// pixel of another, not even at a corner.
#include "blob/split_touching.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <queue>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "blob/flag_plane.hpp"

namespace tqcv {
namespace detail {

namespace {

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// A plane of values with a frame of one pixel round the image, so that every pixel's eight
// neighbours lie inside it; the frame is background.
template <class T>
struct Framed {
    Framed(int w, int h, T fill)
        : width(w), height(h), stride(w + 2), values(static_cast<size_t>(w + 2) * (h + 2), fill) {
        for (int d = 0; d < 8; ++d) offset[d] = kDy[d] * stride + kDx[d];
    }
    size_t at(int x, int y) const { return static_cast<size_t>(y + 1) * stride + x + 1; }
    int width, height;
    ptrdiff_t stride;
    std::vector<T> values;
    ptrdiff_t offset[8];
};

// Reconstruction by dilation of `marker` under `mask` (both framed alike; marker <= mask),
// 8-connected: Vincent's raster and anti-raster scans, then a queue for what is left.
void reconstruct(Framed<float>& marker, const Framed<float>& mask,
                 const std::vector<size_t>& pixels) {
    std::vector<float>& r = marker.values;
    const std::vector<float>& m = mask.values;
    // The neighbours before a pixel in raster order (above and left), and after it.
    const int before[4] = {1, 2, 3, 4}, after[4] = {0, 5, 6, 7};
    for (size_t p : pixels) {
        float v = r[p];
        for (int d : before) v = std::max(v, r[p + marker.offset[d]]);
        r[p] = std::min(v, m[p]);
    }
    std::deque<size_t> queue;
    for (auto it = pixels.rbegin(); it != pixels.rend(); ++it) {
        const size_t p = *it;
        float v = r[p];
        for (int d : after) v = std::max(v, r[p + marker.offset[d]]);
        r[p] = std::min(v, m[p]);
        for (int d : after) {
            const size_t q = p + marker.offset[d];
            if (r[q] < r[p] && r[q] < m[q]) {
                queue.push_back(p);
                break;
            }
        }
    }
    while (!queue.empty()) {
        const size_t p = queue.front();
        queue.pop_front();
        for (int d = 0; d < 8; ++d) {
            const size_t q = p + marker.offset[d];
            if (r[q] < r[p] && m[q] != r[q]) {
                r[q] = std::min(r[p], m[q]);
                queue.push_back(q);
            }
        }
    }
}

// Numbers the regional maxima of `height` over the foreground (plateaus of one value, 8-connected,
// with no higher neighbour) 1, 2, ... in raster order of their first pixels; 0 elsewhere.
int numberMaxima(const Framed<float>& height, const Framed<unsigned char>& foreground,
                 const std::vector<size_t>& pixels, Framed<int32_t>& labels) {
    const std::vector<float>& h = height.values;
    std::vector<char> seen(h.size(), 0);
    std::vector<size_t> plateau, stack;
    int count = 0;
    for (size_t start : pixels) {
        if (seen[start]) continue;
        plateau.clear();
        stack.assign(1, start);
        seen[start] = 1;
        bool highest = true;
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            plateau.push_back(p);
            for (int d = 0; d < 8; ++d) {
                const size_t q = p + height.offset[d];
                if (!foreground.values[q]) continue;
                if (h[q] > h[p]) highest = false;
                if (h[q] == h[p] && !seen[q]) {
                    seen[q] = 1;
                    stack.push_back(q);
                }
            }
        }
        if (!highest) continue;
        ++count;
        for (size_t p : plateau) labels.values[p] = count;
    }
    return count;
}

// Floods the foreground from the numbered maxima down the distance: the pixel of the largest
// distance next to a basin joins it first (ties in the order they were reached).
void flood(const Framed<float>& distance, const Framed<unsigned char>& foreground,
           const std::vector<size_t>& pixels, Framed<int32_t>& labels) {
    struct Entry {
        float value;
        uint64_t order;
        size_t pixel;
        bool operator<(const Entry& o) const {
            return value != o.value ? value < o.value : order > o.order;
        }
    };
    std::priority_queue<Entry> queue;
    uint64_t order = 0;
    for (size_t p : pixels)
        if (labels.values[p] > 0) queue.push({distance.values[p], order++, p});
    while (!queue.empty()) {
        const size_t p = queue.top().pixel;
        queue.pop();
        for (int d = 0; d < 8; ++d) {
            const size_t q = p + labels.offset[d];
            if (!foreground.values[q] || labels.values[q] != 0) continue;
            labels.values[q] = labels.values[p];
            queue.push({distance.values[q], order++, q});
        }
    }
}

// The height of the distance's ridge at each pixel. Sampled at pixel centres, a ridge that
// runs between them reads low by up to half a diagonal, unevenly along its length, which would
// make one long particle's ridge a row of maxima. Along each of four directions where the
// pixel is at least as high as both neighbours, the ridge can rise at most to their mean plus
// the step; elsewhere to the lower neighbour plus the step. A pixel that is a ridge in no
// direction, and the image's edge pixels, keep their distance.
void ridgeHeights(const Framed<float>& distance, const std::vector<size_t>& pixels, int width,
                  int height, Framed<float>& out) {
    const float kDiagonal = 1.41421356f;
    const int directions[4] = {0, 1, 2, 3};  // and their opposites, 4 to 7
    for (size_t p : pixels) {
        const int y = static_cast<int>(p / static_cast<size_t>(distance.stride)) - 1;
        const int x = static_cast<int>(p % static_cast<size_t>(distance.stride)) - 1;
        const float v = distance.values[p];
        out.values[p] = v;
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1) continue;
        float top = v + 0.5f * kDiagonal;
        bool ridge = false;
        for (int d : directions) {
            const float a = distance.values[p + distance.offset[d]];
            const float b = distance.values[p + distance.offset[d + 4]];
            float h;
            if (v >= a && v >= b) {
                ridge = true;
                h = (a + b) / 2;
            } else {
                h = std::min(a, b);
            }
            top = std::min(top, h + (d % 2 == 0 ? 1.0f : kDiagonal));
        }
        if (ridge) out.values[p] = top;
    }
}

}  // namespace

bool splitTouching(const IplImage* image, const IplImage* mask, unsigned char background,
                   double tolerance, unsigned char* out, size_t step) {
    const int w = image->width, h = image->height;
    Framed<unsigned char> foreground(w, h, 0);
    cv::Mat binary(h, w, CV_8U);
    std::vector<unsigned char> row(static_cast<size_t>(w) + 2);
    for (int y = 0; y < h; ++y) {
        buildFlagRow(row.data() + 1, image, mask, background, y);
        for (int x = 0; x < w; ++x) {
            const unsigned char on = (row[x + 1] & kForeground) ? 1 : 0;
            foreground.values[foreground.at(x, y)] = on;
            binary.at<unsigned char>(y, x) = on ? 255 : 0;
        }
    }
    std::vector<size_t> pixels;  // the foreground's, in raster order
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (foreground.values[foreground.at(x, y)]) pixels.push_back(foreground.at(x, y));

    // The exact Euclidean distance to the nearest background pixel; the image's edges are no
    // background, so a particle cut by the edge is not split along it.
    cv::Mat edt;
    cv::distanceTransform(binary, edt, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    Framed<float> distance(w, h, 0.0f), ridge(w, h, 0.0f), raised(w, h, 0.0f);
    for (size_t p : pixels) {
        const int y = static_cast<int>(p / static_cast<size_t>(distance.stride)) - 1;
        const int x = static_cast<int>(p % static_cast<size_t>(distance.stride)) - 1;
        distance.values[p] = edt.at<float>(y, x);
    }
    ridgeHeights(distance, pixels, w, h, ridge);
    // The maxima that stand out by more than the tolerance: those of the ridge lowered by it
    // and rebuilt under it (the h-maxima).
    for (size_t p : pixels) raised.values[p] = ridge.values[p] - static_cast<float>(tolerance);
    reconstruct(raised, ridge, pixels);
    Framed<int32_t> labels(w, h, 0);
    numberMaxima(raised, foreground, pixels, labels);
    flood(distance, foreground, pixels, labels);

    for (int y = 0; y < h; ++y) {
        unsigned char* o = out + static_cast<size_t>(y) * step;
        for (int x = 0; x < w; ++x) {
            const size_t p = labels.at(x, y);
            const int32_t own = labels.values[p];
            bool cut = false;
            for (int d = 0; d < 8 && own > 0 && !cut; ++d)
                cut = labels.values[p + labels.offset[d]] > own;
            o[x] = own > 0 && !cut ? 255 : 0;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace tqcv
