// The labelling engine: a padded plane of pixel flags built from image and mask, one raster
// scan that traces each boundary when it first meets it into one code buffer, and the blobs
// built from the codes at the end.
#include "blob/label_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "blob/blob_data.hpp"
#include "blob/flag_plane.hpp"
#include "blob/parallel_labelling.hpp"

namespace tqcv {
namespace detail {
namespace {

// Memory of the labelling.
//
// For a w by h image a call uses a flag plane of (w + 2)(h + 2) bytes, written in full; a
// label plane of 4 (w + 2)(h + 2) bytes, written only along traced boundaries and never
// cleared, so that only the pages the tracing touches become resident; one byte per boundary
// step for the codes, and 24 bytes per boundary and 24 per blob of bookkeeping. Its peak is
// thus 1 byte per pixel, plus the touched part of the label plane (up to 4 bytes per pixel on
// an image full of boundaries; about 0.13 on an all-white image, whose boundary runs down both
// sides), plus the codes and the bookkeeping until the blobs are made from them, the codes
// twice for a moment. bench/bench_labelling measures and prints the peak per pixel, blobs
// included, beside OpenCV's on the same images.
//
// Between calls each thread keeps its two planes while they total at most kKeptPlaneBytes
// (128 MiB, an image of about 5000 by 5000 pixels): a kept plane is reused without page faults
// and without clearing. The code and bookkeeping buffers are kept up to kKeptBufferBytes each.
// ReleaseLabelingWorkspace() frees what the calling thread keeps; the thread's end does too.
// A larger image gets planes of its own, released at the end of the call.
constexpr size_t kKeptPlaneBytes = size_t(128) << 20;
constexpr size_t kKeptBufferBytes = size_t(32) << 20;

constexpr uint32_t kNoBoundary = std::numeric_limits<uint32_t>::max();

// One traced boundary.
struct Traced {
    CvPoint start;
    uint32_t count;     // codes
    uint32_t nextHole;  // the next hole of the same blob, or kNoBoundary
    size_t offset;      // first code in the code buffer
};

// One blob found: its outer boundary, its holes in order and the total of their codes.
struct Found {
    uint32_t outer;
    uint32_t firstHole;
    uint32_t lastHole;
    uint32_t holes;
    size_t codes;
};

// What a thread keeps between calls.
struct Workspace {
    PlaneMemory flags;
    PlaneMemory labels;
    CodeBuffer codes;
    std::vector<Traced> boundaries;
    std::vector<Found> found;
    std::vector<BlobAccess::Boundary> packing;

    // Drops what grew beyond what is kept.
    void trim() {
        if (codes.capacity() > kKeptBufferBytes) codes.release();
        if (boundaries.capacity() * sizeof(Traced) > kKeptBufferBytes)
            std::vector<Traced>().swap(boundaries);
        if (found.capacity() * sizeof(Found) > kKeptBufferBytes) std::vector<Found>().swap(found);
        if (packing.capacity() * sizeof(BlobAccess::Boundary) > kKeptBufferBytes)
            std::vector<BlobAccess::Boundary>().swap(packing);
    }

    void release() {
        flags.release();
        labels.release();
        codes.release();
        std::vector<Traced>().swap(boundaries);
        std::vector<Found>().swap(found);
        std::vector<BlobAccess::Boundary>().swap(packing);
    }
};

Workspace& threadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// ---- Flag plane ---------------------------------------------------------------------------

// Whether the boundaries are dense enough that tracing touches nearly every small page of the
// label plane: then large pages cost no more memory and save many page faults and TLB misses.
// The estimate counts changes between foreground and background along every 16th row; where
// there is less than one per 1024 pixels (a small page of labels), large pages could make a few
// long vertical boundaries touch 2 MB at each step of 16 rows or so.
bool boundariesAreDense(const unsigned char* plane, size_t stride, int width, int height) {
    constexpr int kRowStep = 16;
    size_t changes = 0, pixels = 0;
    for (int y = 0; y < height; y += kRowStep) {
        const unsigned char* row = plane + (static_cast<size_t>(y) + 1) * stride;  // from padding
        int x = 0;
#if TQCV_HAVE_SSE2
        // Bytes of 0 or 1 where neighbours differ, summed eight at a time.
        const __m128i one = _mm_set1_epi8(1);
        __m128i sums = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 1));
            sums = _mm_add_epi64(
                sums, _mm_sad_epu8(_mm_and_si128(_mm_xor_si128(a, b), one), _mm_setzero_si128()));
        }
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
        changes += static_cast<size_t>(halves[0] + halves[1]);
#endif
        for (; x <= width; ++x) changes += (row[x] ^ row[x + 1]) & kForeground;
        pixels += static_cast<size_t>(width);
    }
    return changes * 1024 >= pixels;
}

// ---- Scan helpers ---------------------------------------------------------------------------

#if TQCV_HAVE_SSE2
// Bit i set where byte i of a row of flags has the given flag bit.
inline unsigned flagMask(__m128i v, unsigned char flag) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(flag))),
                                         _mm_set1_epi8(static_cast<char>(flag)))));
}
#endif

// First column at or after x where something is to be done: a foreground pixel that is not
// traced yet and has no foreground above (a new outer boundary), or, when there is a row below,
// a foreground pixel whose lower neighbour is background and not yet tried by any tracing (a
// hole boundary not yet traced). Gives the width when there is none.
inline int nextAction(const unsigned char* above, const unsigned char* here,
                      const unsigned char* below, bool hasBelow, int x, int width) {
#if TQCV_HAVE_SSE2
    const unsigned holeRows = hasBelow ? 0xFFFFu : 0u;
    for (; x + 16 <= width; x += 16) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + x));
        const unsigned foreground = foregroundMask(h);
        if (foreground == 0) continue;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
        const unsigned traced = flagMask(h, kTraced);
        const unsigned startsBlob = ~traced & ~foregroundMask(a);
        const unsigned startsHole = holeRows & ~(foregroundMask(b) | flagMask(b, kVisited));
        const unsigned m = foreground & (startsBlob | startsHole) & 0xFFFFu;
        if (m != 0) return x + lowestBit(m);
    }
#endif
    for (; x < width; ++x) {
        if ((here[x] & kForeground) == 0) continue;
        if ((here[x] & kTraced) == 0 && (above[x] & kForeground) == 0) return x;
        if (hasBelow && (below[x] & (kForeground | kVisited)) == 0) return x;
    }
    return width;
}

// ---- The scan -------------------------------------------------------------------------------

// One raster scan over the flag plane. Every boundary pixel a tracing passes gets its label
// and the traced flag; every background neighbour a tracing tries gets the visited flag. A
// pixel's label is read only where its traced flag says it was written, and only where a hole
// is to be traced: nothing in the label plane is ever cleared.
class Scan {
public:
    Scan(unsigned char* flags, uint32_t* labels, int width, int height, Workspace& workspace)
        : m_flags(flags),
          m_labels(labels),
          m_width(width),
          m_height(height),
          m_stride(static_cast<ptrdiff_t>(width) + 2),
          m_codes(workspace.codes),
          m_boundaries(workspace.boundaries),
          m_found(workspace.found) {
        directionOffsets(m_stride, m_offset);
        m_boundaries.clear();
        m_found.clear();
    }

    void run() {
        for (int y = 0; y < m_height; ++y) scanRow(y);
    }

private:
    // A pixel of the current row that did something, and the label it passed on to its right.
    struct Action {
        int x;
        uint32_t label;
    };

    // The scan visits each foreground pixel in raster order. A pixel with foreground above and
    // below starts nothing and passes on the label of its left neighbour (or, unvisited, the
    // label of the region it lies in). Only two kinds of pixel do something: the first pixel of
    // a new outer boundary, and a pixel above an untraced hole. All others are found to be
    // inert sixteen at a time; the label an acting pixel takes from its left is worked out from
    // the pixels between it and the last acting pixel, when it needs one.
    void scanRow(int y) {
        const ptrdiff_t rowStart = (static_cast<ptrdiff_t>(y) + 1) * m_stride + 1;
        const unsigned char* here = m_flags + rowStart;
        const unsigned char* above = here - m_stride;
        const unsigned char* below = here + m_stride;
        const bool hasBelow = y + 1 < m_height;
        Action last{-1, 0};
        for (int x = nextAction(above, here, below, hasBelow, 0, m_width); x < m_width;
             x = nextAction(above, here, below, hasBelow, x + 1, m_width))
            last = Action{x, act(rowStart, x, y, hasBelow, last)};
    }

    // One acting pixel; gives the label it passes on to its right.
    uint32_t act(ptrdiff_t rowStart, int x, int y, bool hasBelow, Action last) {
        const ptrdiff_t at = rowStart + x;
        const bool traced = (m_flags[at] & kTraced) != 0;
        uint32_t own = 0;
        if (!traced && (m_flags[at - m_stride] & kForeground) == 0)
            own = startBlob(at, x, y);  // a new outer boundary

        // A hole boundary not yet traced, also right under the first pixel of a new blob.
        if (hasBelow && (m_flags[at + m_stride] & (kForeground | kVisited)) == 0) {
            uint32_t hole = m_remembered;
            if (traced || own != 0 || x > 0) {
                hole = traced ? m_labels[at] : own != 0 ? own : fromLeft(rowStart, x, last);
                m_remembered = hole;
            }
            if (hole == 0) return 0;
            traceHole(at, x, y, hole);
            return hole;
        }
        return own;
    }

    // The label the pixels left of x pass on to it: that of the last traced pixel visited since
    // the last acting pixel or the start of the run, where a visited pixel is one that is not
    // interior, or the first traced pixel after a point where no label was carried.
    uint32_t fromLeft(ptrdiff_t rowStart, int x, Action last) const {
        const unsigned char* here = m_flags + rowStart;
        const unsigned char* above = here - m_stride;
        const unsigned char* below = here + m_stride;
        ptrdiff_t firstTraced = -1;
        for (int p = x - 1;; --p) {
            if (p == last.x && last.label != 0) return last.label;
            if (p < 0 || p == last.x || (here[p] & kForeground) == 0)
                return firstTraced >= 0 ? m_labels[firstTraced] : 0;
            if ((here[p] & kTraced) != 0) {
                if ((above[p] & here[p] & below[p] & kForeground) == 0)
                    return m_labels[rowStart + p];
                firstTraced = rowStart + p;
            }
        }
    }

    uint32_t startBlob(ptrdiff_t at, int x, int y) {
        const uint32_t label = m_nextLabel++;
        const uint32_t index = addBoundary(x, y);
        m_found.push_back(Found{index, kNoBoundary, kNoBoundary, 0, 0});
        const uint32_t count = trace(at, label, kExternalStart);
        m_boundaries[index].count = count;
        m_found.back().codes = count;
        return label;
    }

    void traceHole(ptrdiff_t at, int x, int y, uint32_t label) {
        const uint32_t index = addBoundary(x, y);
        const uint32_t count = trace(at, label, kInternalStart);
        m_boundaries[index].count = count;
        Found& owner = m_found[label - 1];
        if (owner.lastHole == kNoBoundary)
            owner.firstHole = index;
        else
            m_boundaries[owner.lastHole].nextHole = index;
        owner.lastHole = index;
        ++owner.holes;
        owner.codes += count;
    }

    uint32_t addBoundary(int x, int y) {
        if (m_boundaries.size() >= kNoBoundary) throw std::length_error("too many boundaries");
        m_boundaries.push_back(Traced{cvPoint(x, y), 0, kNoBoundary, m_codeCount});
        return static_cast<uint32_t>(m_boundaries.size() - 1);
    }

    // What the scan's tracing leaves on the planes: every boundary pixel gets its label and
    // the traced flag, every background neighbour tried the visited flag.
    struct Marking {
        unsigned char* flags;
        uint32_t* labels;
        uint32_t label;
        void tried(ptrdiff_t q) { flags[q] |= kVisited; }
        void reached(ptrdiff_t at) {
            labels[at] = label;
            flags[at] |= kTraced;
        }
        void ahead(ptrdiff_t at) {
            prefetch<true>(labels, at);
            prefetch<true>(flags, at);
        }
    };

    // Follows one closed boundary from `start`, labelling its pixels and appending its codes.
    // Gives the number of codes.
    uint32_t trace(ptrdiff_t start, uint32_t label, int firstDirection) {
        Marking marking{m_flags, m_labels, label};
        return walkBoundary(m_flags, m_offset, start, firstDirection, m_codes, m_codeCount,
                            marking);
    }

    unsigned char* m_flags;
    uint32_t* m_labels;
    const int m_width;
    const int m_height;
    const ptrdiff_t m_stride;
    ptrdiff_t m_offset[16];  // the eight directions, twice, so that start + i needs no wrap
    CodeBuffer& m_codes;
    size_t m_codeCount = 0;
    std::vector<Traced>& m_boundaries;
    std::vector<Found>& m_found;
    uint32_t m_nextLabel = 1;
    uint32_t m_remembered = 0;  // the label last chosen for a hole
};

// The blobs of a finished scan, in label order, appended to the list.
void makeBlobs(Workspace& workspace, const Placement& placement, Blob_vector& blobs) {
    const std::vector<Traced>& boundaries = workspace.boundaries;
    const unsigned char* codes = workspace.codes.data();
    std::vector<BlobAccess::Boundary>& packing = workspace.packing;
    auto boundaryAt = [&](uint32_t index) {
        const Traced& t = boundaries[index];
        const CvPoint start =
            cvPoint(t.start.x + placement.origin.x, t.start.y + placement.origin.y);
        return BlobAccess::Boundary{start, codes ? codes + t.offset : nullptr, t.count, true,
                                    false};
    };
    blobs.reserve(blobs.size() + workspace.found.size());
    uint32_t id = 1;
    for (const Found& f : workspace.found) {
        packing.clear();
        packing.push_back(boundaryAt(f.outer));
        for (uint32_t h = f.firstHole; h != kNoBoundary; h = boundaries[h].nextHole)
            packing.push_back(boundaryAt(h));
        blobs.push_back(BlobAccess::makeBlob(id++, placement.imageSize, packing.data(),
                                             packing.size(), f.codes));
    }
}

}  // namespace

bool labelComponents(const IplImage* image, const IplImage* mask, unsigned char background,
                     int connectivity, const Placement& placement, Blob_vector& blobs) {
    const int width = image->width, height = image->height;
    if (labellingWorkspaceBytes(width, height) == std::numeric_limits<size_t>::max()) return false;
    // The scan below joins 8-connected blobs; the run labelling joins either way, on one
    // thread for an image too small for more, with the same result.
    if (connectivity != 8 || labelsInParallel(width, height))
        return labelComponentsInParallel(image, mask, background, connectivity, placement, blobs);
    const size_t planePixels = (static_cast<size_t>(width) + 2) * (static_cast<size_t>(height) + 2);
    const size_t flagBytes = planePixels, labelBytes = planePixels * sizeof(uint32_t);

    Workspace& workspace = threadWorkspace();
    // Planes within the limit are kept for the next call and get large pages (their size bounds
    // what that can cost). A larger image's label plane gets large pages only where its
    // boundaries are dense; an image of large regions touches it sparsely.
    const bool keep = flagBytes + labelBytes <= kKeptPlaneBytes;
    PlaneMemory ownFlags, ownLabels;
    PlaneMemory& flagMemory = keep ? workspace.flags : ownFlags;
    PlaneMemory& labelMemory = keep ? workspace.labels : ownLabels;
    if (!flagMemory.reserve(flagBytes, true) || !labelMemory.reserve(labelBytes, keep))
        return false;

    unsigned char* flags = static_cast<unsigned char*>(flagMemory.data());
    const size_t stride = static_cast<size_t>(width) + 2;
    buildFlags(flags, stride, image, mask, background);
    if (!keep) labelMemory.adviseLargePages(boundariesAreDense(flags, stride, width, height));
    Scan scan(flags, static_cast<uint32_t*>(labelMemory.data()), width, height, workspace);
    scan.run();
    makeBlobs(workspace, placement, blobs);
    workspace.trim();
    return true;
}

void releaseLabelingWorkspace() {
    threadWorkspace().release();
    releaseParallelWorkspace();
}

}  // namespace detail

std::size_t labellingWorkspaceBytes(int width, int height) {
    constexpr size_t kMost = std::numeric_limits<size_t>::max();
    if (width < 0 || height < 0) return 0;
    const size_t planePixels = (static_cast<size_t>(width) + 2) * (static_cast<size_t>(height) + 2);
    // A flag byte and a 32-bit label per pixel.
    constexpr size_t kBytesPerPixel = 1 + sizeof(uint32_t);
    return planePixels > kMost / 8 ? kMost : planePixels * kBytesPerPixel;
}
}  // namespace tqcv
