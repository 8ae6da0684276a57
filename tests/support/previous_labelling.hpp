// The previous implementation of component labelling, kept unchanged as a reference for the
// differential test of the labelling engine (tests/test_engine.cpp): its raster scan over the
// image bytes with a zero-filled label map and visited marks, writing chain codes through the
// public blob and contour interface. Only its buffers became vectors and its entry a function
// of its own; it must not be "improved".
#ifndef TQCV_TESTS_SUPPORT_PREVIOUS_LABELLING_HPP
#define TQCV_TESTS_SUPPORT_PREVIOUS_LABELLING_HPP

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <tqcvtools/blob.hpp>

namespace tqcv_previous {

// Column and row offsets of the eight chain-code directions, y growing downwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Start direction of a tracing: an outer boundary runs counter-clockwise, a hole clockwise.
constexpr int kExternalStart = 3;
constexpr int kInternalStart = 7;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// High bit set in the lowest zero byte of v (higher flags may be spurious; never read).
inline uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighBits; }

// Memory index of the lowest non-zero byte of a non-zero little-endian word.
inline int firstFlaggedByte(uint64_t flags) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(flags) >> 3;
#else
    int byte = 0;
    while ((flags & 0xFFu) == 0) {
        flags >>= 8;
        ++byte;
    }
    return byte;
#endif
}

inline uint64_t loadWord(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || defined(_M_X64) || \
    defined(_M_ARM64)
constexpr bool kWordScan = true;
#else
constexpr bool kWordScan = false;
#endif

// The image (and mask) as raw bytes, reached by pointer arithmetic on the row steps.
template <bool HasMask>
class Plane {
public:
    Plane(const IplImage* image, const IplImage* mask, unsigned char background)
        : m_pixels(reinterpret_cast<const unsigned char*>(image->imageData)),
          m_step(image->widthStep),
          m_mask(HasMask ? reinterpret_cast<const unsigned char*>(mask->imageData) : nullptr),
          m_maskStep(HasMask ? mask->widthStep : 0),
          m_width(image->width),
          m_height(image->height),
          m_background(background) {
        for (int d = 0; d < 8; ++d) {
            m_pixelOffset[d] = kDy[d] * m_step + kDx[d];
            m_maskOffset[d] = kDy[d] * m_maskStep + kDx[d];
            m_indexOffset[d] = static_cast<ptrdiff_t>(kDy[d]) * m_width + kDx[d];
        }
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_width + x; }
    const unsigned char* row(int y) const { return m_pixels + static_cast<ptrdiff_t>(y) * m_step; }
    const unsigned char* maskRow(int y) const {
        return HasMask ? m_mask + static_cast<ptrdiff_t>(y) * m_maskStep : nullptr;
    }

    bool isForegroundIn(const unsigned char* pixels, const unsigned char* mask, int x) const {
        return pixels[x] != m_background && (!HasMask || mask[x] != 0);
    }

    // First column at or after x whose pixel is foreground, or the width.
    int nextForeground(const unsigned char* pixels, const unsigned char* mask, int x) const {
        if (!HasMask && kWordScan) {
            // Eight bytes at a time: the first byte that differs from the background.
            const uint64_t run = kOnes * m_background;
            for (; x + 8 <= m_width; x += 8) {
                const uint64_t differs = loadWord(pixels + x) ^ run;
                if (differs != 0) return x + firstFlaggedByte(differs);
            }
            while (x < m_width && pixels[x] == m_background) ++x;
        } else if (!HasMask) {
            while (x < m_width && pixels[x] == m_background) ++x;
        } else {
            while (x < m_width && (pixels[x] == m_background || mask[x] == 0)) ++x;
        }
        return x;
    }

    // First column at or after x where the pixel, the one above or (when there is a row
    // below) the one below is not foreground; y > 0.
    int interiorEnd(int y, int x) const {
        const unsigned char* above = row(y - 1);
        const unsigned char* here = row(y);
        const unsigned char* below = y + 1 < m_height ? row(y + 1) : here;
        if (!HasMask && kWordScan) {
            // Eight columns at a time: the first where one of the three bytes is background.
            const uint64_t run = kOnes * m_background;
            for (; x + 8 <= m_width; x += 8) {
                const uint64_t flags = zeroBytes(loadWord(above + x) ^ run) |
                                       zeroBytes(loadWord(here + x) ^ run) |
                                       zeroBytes(loadWord(below + x) ^ run);
                if (flags != 0) return x + firstFlaggedByte(flags);
            }
        }
        if (!HasMask) {
            while (x < m_width && above[x] != m_background && here[x] != m_background &&
                   below[x] != m_background)
                ++x;
        } else {
            const unsigned char* maskAbove = maskRow(y - 1);
            const unsigned char* maskHere = maskRow(y);
            const unsigned char* maskBelow = y + 1 < m_height ? maskRow(y + 1) : maskHere;
            while (x < m_width && above[x] != m_background && here[x] != m_background &&
                   below[x] != m_background && maskAbove[x] != 0 && maskHere[x] != 0 &&
                   maskBelow[x] != 0)
                ++x;
        }
        return x;
    }

    // A pixel position with its pixel, mask and buffer index, moved by direction offsets.
    struct Cursor {
        int x, y;
        ptrdiff_t index;
        const unsigned char* pixel;
        const unsigned char* mask;
    };

    Cursor at(CvPoint p) const {
        return {p.x, p.y, static_cast<ptrdiff_t>(index(p.x, p.y)), row(p.y) + p.x,
                HasMask ? maskRow(p.y) + p.x : nullptr};
    }

    // Moves the cursor to the next boundary pixel, trying directions from start upwards and
    // marking each background neighbour tried. Gives the direction, or -1 (the cursor stays)
    // when the pixel has no foreground neighbour.
    int step(Cursor& c, int start, bool* visited) const {
        const bool inside = c.x > 0 && c.y > 0 && c.x < m_width - 1 && c.y < m_height - 1;
        for (int i = 0; i < 8; ++i) {
            const int d = (start + i) & 7;
            if (!inside) {
                const int x = c.x + kDx[d], y = c.y + kDy[d];
                if (x < 0 || y < 0 || x >= m_width || y >= m_height) continue;
            }
            if (c.pixel[m_pixelOffset[d]] != m_background &&
                (!HasMask || c.mask[m_maskOffset[d]] != 0)) {
                c.x += kDx[d];
                c.y += kDy[d];
                c.index += m_indexOffset[d];
                c.pixel += m_pixelOffset[d];
                if (HasMask) c.mask += m_maskOffset[d];
                return d;
            }
            visited[c.index + m_indexOffset[d]] = true;
        }
        return -1;
    }

    CvPoint next(CvPoint p, int start, bool* visited, int& direction) const {
        Cursor c = at(p);
        direction = step(c, start, visited);
        return cvPoint(c.x, c.y);
    }

    // Follows one closed boundary from start, labelling its pixels and appending its codes.
    // It stops when the first step is about to recur, appending that step once more.
    void trace(CvPoint start, unsigned int* labels, bool* visited, unsigned int label,
               bool internal, CvSeq* chain) const {
        Cursor c = at(start);
        const ptrdiff_t first = c.index;
        int d = step(c, internal ? kInternalStart : kExternalStart, visited);
        labels[first] = label;
        if (d < 0) return;

        CvSeqWriter writer;
        cvStartAppendToSeq(chain, &writer);
        unsigned char code = static_cast<unsigned char>(d);
        CV_WRITE_SEQ_ELEM(code, writer);
        labels[c.index] = label;
        const ptrdiff_t second = c.index;
        for (;;) {
            const bool fromStart = c.index == first;
            d = step(c, (d + 5) & 7, visited);
            labels[c.index] = label;
            code = static_cast<unsigned char>(d);
            CV_WRITE_SEQ_ELEM(code, writer);
            if (fromStart && c.index == second) break;
        }
        cvEndWriteSeq(&writer);
    }

private:
    const unsigned char* m_pixels;
    ptrdiff_t m_step;
    const unsigned char* m_mask;
    ptrdiff_t m_maskStep;
    int m_width;
    int m_height;
    unsigned char m_background;
    ptrdiff_t m_pixelOffset[8];
    ptrdiff_t m_maskOffset[8];
    ptrdiff_t m_indexOffset[8];
};

// The raster scan over one image. Blobs are appended after the entries the list already
// had, so the blob with label n is found at once at position base + n - 1.
template <bool HasMask>
class Scan {
public:
    Scan(const Plane<HasMask>& plane, unsigned int* labels, bool* visited, Blob_vector& blobs)
        : m_plane(plane),
          m_labels(labels),
          m_visited(visited),
          m_blobs(blobs),
          m_base(blobs.size()),
          m_imageSize(cvSize(plane.width(), plane.height())) {}

    void run() {
        const int width = m_plane.width(), height = m_plane.height();
        for (int y = 0; y < height; ++y) {
            const Row row = rowAt(y);
            int x = m_plane.nextForeground(row.here, row.maskHere, 0);
            unsigned int left = 0;  // final label of (x - 1, y); 0 for background
            while (x < width) {
                left = visit(row, x, left);
                int next = x + 1;
                // Pixels with foreground above and below start nothing and take the label of
                // their left neighbour, which is the label of the region they lie in.
                if (left != 0 && y > 0) next = m_plane.interiorEnd(y, next);
                if (next < width && m_plane.isForegroundIn(row.here, row.maskHere, next)) {
                    x = next;
                    continue;
                }
                left = 0;
                x = next < width ? m_plane.nextForeground(row.here, row.maskHere, next + 1) : width;
            }
        }
    }

private:
    // Pointers to one row, its neighbours, its labels and the visited marks below it.
    struct Row {
        int y;
        const unsigned char* above;  // null in the first row
        const unsigned char* here;
        const unsigned char* below;  // null in the last row
        const unsigned char* maskAbove;
        const unsigned char* maskHere;
        const unsigned char* maskBelow;
        unsigned int* labels;
        const bool* visitedBelow;
    };

    Row rowAt(int y) const {
        const bool first = y == 0, last = y + 1 == m_plane.height();
        return {y,
                first ? nullptr : m_plane.row(y - 1),
                m_plane.row(y),
                last ? nullptr : m_plane.row(y + 1),
                first ? nullptr : m_plane.maskRow(y - 1),
                m_plane.maskRow(y),
                last ? nullptr : m_plane.maskRow(y + 1),
                m_labels + m_plane.index(0, y),
                last ? nullptr : m_visited + m_plane.index(0, y + 1)};
    }

    // One foreground pixel; gives the label it ends with.
    unsigned int visit(const Row& row, int x, unsigned int left) {
        unsigned int label = row.labels[x];

        // A new outer boundary: unlabelled, with nothing of a blob above it.
        if (label == 0 && (!row.above || !m_plane.isForegroundIn(row.above, row.maskAbove, x)))
            label = startBlob(x, row.y);

        // A hole boundary not yet traced, also right under the first pixel of a new blob.
        if (row.below && !row.visitedBelow[x] &&
            !m_plane.isForegroundIn(row.below, row.maskBelow, x)) {
            unsigned int holeLabel = m_rememberedLabel;
            if (label != 0 || x > 0) {
                holeLabel = label != 0 ? label : left;
                m_rememberedLabel = holeLabel;
            }
            if (holeLabel == 0) return label;
            traceHole(x, row.y, holeLabel);
            return row.labels[x];
        }

        // An inner pixel takes the label of its left neighbour.
        return label != 0 || x == 0 ? label : left;
    }

    unsigned int startBlob(int x, int y) {
        const unsigned int label = m_nextLabel++;
        m_labels[m_plane.index(x, y)] = label;
        std::unique_ptr<CBlob> blob(new CBlob(label, cvPoint(x, y), m_imageSize));
        m_plane.trace(cvPoint(x, y), m_labels, m_visited, label, false,
                      blob->GetExternalContour()->GetChainCode());
        m_blobs.push_back(blob.get());
        blob.release();
        return label;
    }

    void traceHole(int x, int y, unsigned int label) {
        CBlob* owner = m_blobs[m_base + label - 1];
        CBlobContour hole(cvPoint(x, y), owner->GetStorage());
        m_plane.trace(cvPoint(x, y), m_labels, m_visited, label, true, hole.GetChainCode());
        owner->AddInternalContour(hole);
    }

    const Plane<HasMask>& m_plane;
    unsigned int* m_labels;
    bool* m_visited;
    Blob_vector& m_blobs;
    const size_t m_base;
    const CvSize m_imageSize;
    unsigned int m_nextLabel = 1;
    unsigned int m_rememberedLabel = 0;
};

// The previous ComponentLabeling for an image (and mask) that the caller has checked.
inline void previousLabeling(IplImage* inputImage, IplImage* maskImage,
                             unsigned char backgroundColor, Blob_vector& blobs) {
    const size_t pixelCount =
        static_cast<size_t>(inputImage->width) * static_cast<size_t>(inputImage->height);
    if (pixelCount == 0) return;
    std::vector<unsigned int> labels(pixelCount, 0);
    std::unique_ptr<bool[]> visited(new bool[pixelCount]());
    if (maskImage) {
        const Plane<true> plane(inputImage, maskImage, backgroundColor);
        Scan<true>(plane, labels.data(), visited.get(), blobs).run();
    } else {
        const Plane<false> plane(inputImage, nullptr, backgroundColor);
        Scan<false>(plane, labels.data(), visited.get(), blobs).run();
    }
}

}  // namespace tqcv_previous

#endif  // TQCV_TESTS_SUPPORT_PREVIOUS_LABELLING_HPP
