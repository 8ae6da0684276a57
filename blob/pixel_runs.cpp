// The runs of a blob's pixels, derived from its chain codes: each step of a traced boundary
// says which of its pixel's left and right neighbours the tracing found outside the blob.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"
#include "blob/blob_measures.hpp"
#include "image/ipl_handles.hpp"

namespace tqcv {
namespace detail {

namespace {

// The tracer, arriving at a pixel by step `in`, tries the directions from in + 5 upwards (mod 8)
// and leaves by the first that is foreground, `out`: every direction it tried before lies
// outside the blob on the traced side (outside the outer boundary, or inside the hole). When
// the left neighbour (direction 4) was among them, the pixel begins a run; when the right one
// (direction 0) was, it ends one. A boundary's steps visit every pixel next to its side once
// for each stretch of that side, so these ends are exactly the run ends along it.
constexpr unsigned char kLeftEnd = 1;
constexpr unsigned char kRightEnd = 2;

constexpr unsigned char endsOf(int in, int out) {
    const int first = (in + 5) & 7;
    const int tried = (out - first) & 7;
    return static_cast<unsigned char>((((4 - first) & 7) < tried ? kLeftEnd : 0) |
                                      (((8 - first) & 7) < tried ? kRightEnd : 0));
}

struct EndTable {
    unsigned char ends[8][8];
    constexpr EndTable() : ends() {
        for (int in = 0; in < 8; ++in)
            for (int out = 0; out < 8; ++out) ends[in][out] = endsOf(in, out);
    }
};
constexpr EndTable kEnds;

// A run end as a sortable key: row, column, then left before right, then outer before hole,
// relative to the outer boundary's box corner.
constexpr int kRowShift = 33;
constexpr int kColumnShift = 2;
constexpr uint64_t kRightBit = 2;
constexpr uint64_t kHoleBit = 1;
constexpr int64_t kLargestOffset = (int64_t(1) << 31) - 1;

class EndCollector {
public:
    EndCollector(CvPoint origin, std::vector<uint64_t>& keys) : m_origin(origin), m_keys(keys) {}

    // False when the end falls outside the key's range (before the box corner, or too far).
    bool add(int x, int y, bool right, bool hole) {
        const int64_t dx = int64_t(x) - m_origin.x, dy = int64_t(y) - m_origin.y;
        if (dx < 0 || dy < 0 || dx > kLargestOffset || dy > kLargestOffset) return false;
        m_keys.push_back((uint64_t(dy) << kRowShift) | (uint64_t(dx) << kColumnShift) |
                         (right ? kRightBit : 0) | (hole ? kHoleBit : 0));
        return true;
    }

    // The ends along one boundary; false when its codes are no closed boundary: the walk of all
    // but the last code must come back to the start, and the last code repeat the first.
    bool addBoundary(const BlobAccess::Boundary& b, bool hole) {
        if (!b.valid) return false;
        if (b.count <= 1) {
            // No step at all: the start pixel alone, a run of its own; a hole of one point
            // encloses nothing.
            if (hole || b.startless) return true;
            return add(b.start.x, b.start.y, false, hole) && add(b.start.x, b.start.y, true, hole);
        }
        const unsigned char* codes = b.codes;
        const size_t steps = b.count - 1;
        if (codes[steps] != codes[0]) return false;
        int x = b.start.x, y = b.start.y;
        int in = codes[steps - 1];
        for (size_t i = 0; i < steps; ++i) {
            const int out = codes[i];
            const unsigned char ends = kEnds.ends[in][out];
            if ((ends & kLeftEnd) && !add(x, y, false, hole)) return false;
            if ((ends & kRightEnd) && !add(x, y, true, hole)) return false;
            x += kCodeDx[out];
            y += kCodeDy[out];
            in = out;
        }
        return x == b.start.x && y == b.start.y;
    }

private:
    CvPoint m_origin;
    std::vector<uint64_t>& m_keys;
};

// Pairs the sorted ends of each row into runs, left to right; with `outerOnly` the holes' ends
// are passed over. False when the ends do not pair up.
bool pairEnds(const std::vector<uint64_t>& keys, bool outerOnly, CvPoint origin,
              std::vector<PixelRun>& runs) {
    runs.clear();
    bool open = false;
    uint64_t last = ~uint64_t(0);
    int row = 0, first = 0;
    for (uint64_t key : keys) {
        if (outerOnly && (key & kHoleBit)) continue;
        key &= ~kHoleBit;
        if (key == last) continue;  // the same end seen from two stretches
        last = key;
        const int y = static_cast<int>(key >> kRowShift);
        const int x = static_cast<int>((key >> kColumnShift) & uint64_t(kLargestOffset));
        if ((key & kRightBit) == 0) {
            if (open) return false;
            open = true;
            row = y;
            first = x;
        } else {
            if (!open || y != row) return false;
            runs.push_back(PixelRun{origin.y + y, origin.x + first, origin.x + x});
            open = false;
        }
    }
    return !open;
}

// The runs of a mask's non-zero pixels, the mask's corner at `origin`.
void runsOfMask(const IplImage* mask, CvPoint origin, std::vector<PixelRun>& runs) {
    runs.clear();
    for (int y = 0; y < mask->height; ++y) {
        const unsigned char* pixels = row<unsigned char>(mask, y);
        for (int x = 0; x < mask->width;) {
            if (pixels[x] == 0) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < mask->width && pixels[x] != 0) ++x;
            runs.push_back(PixelRun{origin.y + y, origin.x + begin, origin.x + x - 1});
        }
    }
}

// What a contour that is no closed boundary gets: the drawn masks, as Mean measures.
void drawnRuns(CBlob& blob, BlobRuns& runs) {
    runs.pixels.clear();
    runs.filled.clear();
    BlobAccess::PointHeader single;
    CvSeq* outer = BlobAccess::outerPoints(blob, single);
    if (outer == nullptr) return;
    const CvRect box = blob.GetBoundingBox();
    const CvPoint origin = cvPoint(box.x, box.y);
    runsOfMask(drawBlobMask(blob, outer, box).get(), origin, runs.pixels);
    ImageHandle filled(cvCreateImage(cvSize(box.width + 1, box.height + 1), IPL_DEPTH_8U, 1));
    cvSetZero(filled.get());
    const CvScalar inside = cvScalarAll(255);
    cvDrawContours(filled.get(), outer, inside, inside, 0, CV_FILLED, 8, cvPoint(-box.x, -box.y));
    runsOfMask(filled.get(), origin, runs.filled);
}

// Sorts the keys by row, then column and kind, with two counting passes (a radix sort): by
// column and kind first, then, keeping that order, by row. Linear in the keys and the box's
// sides, which a connected boundary's ends outnumber. False when a key lies outside the box,
// which the ends of closed boundaries inside it never do.
bool sortKeys(std::vector<uint64_t>& keys, size_t rows, size_t columns,
              std::vector<uint64_t>& sorted, std::vector<uint32_t>& counts) {
    constexpr uint64_t kLowMask = (uint64_t(1) << kRowShift) - 1;
    const size_t kinds = columns << kColumnShift;
    counts.assign(kinds + 1, 0);
    for (uint64_t key : keys) {
        const uint64_t low = key & kLowMask;
        if (low >= kinds || (key >> kRowShift) >= rows) return false;
        ++counts[static_cast<size_t>(low) + 1];
    }
    for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    sorted.resize(keys.size());
    for (uint64_t key : keys) sorted[counts[static_cast<size_t>(key & kLowMask)]++] = key;
    counts.assign(rows + 1, 0);
    for (uint64_t key : sorted) ++counts[static_cast<size_t>(key >> kRowShift) + 1];
    for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    for (uint64_t key : sorted) keys[counts[static_cast<size_t>(key >> kRowShift)]++] = key;
    return true;
}

struct Scratch {
    BlobRuns runs;
    std::vector<uint64_t> keys, sorted;
    std::vector<uint32_t> rows;
    std::vector<std::vector<unsigned char>> codes;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace

BlobRuns& scratchRuns() { return scratch().runs; }

void findRuns(CBlob& blob, BlobRuns& runs) {
    Scratch& s = scratch();
    runs.pixels.clear();
    runs.filled.clear();
    s.codes.clear();
    const BlobAccess::Boundary outer = BlobAccess::boundaryOf(*blob.GetExternalContour(), s.codes);
    if (outer.count == 0 && (outer.startless || blob.IsEmpty())) return;  // no point at all

    // The box's corner is the smallest coordinate of the outer boundary; a hole of a labelled
    // blob lies inside it. Measuring the box and the holes' areas makes every contour's points
    // stand still, as the first measure of a contour always does.
    const CvRect box = blob.GetBoundingBox();
    for (int i = 0; i < blob.GetNumInternalContours(); ++i)
        BlobAccess::fixPoints(*blob.GetInternalContour(i));
    const CvPoint origin = cvPoint(box.x, box.y);
    s.keys.clear();
    EndCollector ends(origin, s.keys);
    bool closed = ends.addBoundary(outer, false);
    for (int i = 0; closed && i < blob.GetNumInternalContours(); ++i)
        closed =
            ends.addBoundary(BlobAccess::boundaryOf(*blob.GetInternalContour(i), s.codes), true);
    if (closed && sortKeys(s.keys, static_cast<size_t>(box.height) + 1,
                           static_cast<size_t>(box.width) + 1, s.sorted, s.rows)) {
        if (pairEnds(s.keys, false, origin, runs.pixels) &&
            pairEnds(s.keys, true, origin, runs.filled))
            return;
    }
    drawnRuns(blob, runs);
}

}  // namespace detail
}  // namespace tqcv
