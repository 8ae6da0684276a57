// Component labelling on the library's threads.
//
// The sequential scan traces each boundary when it first meets it, so its result looks as if
// it depended on the order of the scan. It does not: the blob set is a function of the image.
//   - The blobs are the 8-connected foreground components, in the raster order of their first
//     pixels; a blob's outer boundary is walked from its first pixel.
//   - The holes are the 4-connected background components that do not reach the frame round
//     the image. Each belongs to the blob of the pixel above its first pixel and is walked
//     from there; a blob's holes come in the raster order of their first pixels.
//   - A walk reads the foreground flags alone (walkBoundary).
// So the image is cut into bands of rows. Each band's thread builds its rows of the flag plane,
// finds their runs of foreground and the gaps of background between them, and joins them with
// those of the row above (union-find, 8-connected for runs, 4-connected for gaps, gaps that
// touch the frame joined with the outside). The joins across band borders follow, on the
// calling thread, then every band walks the boundaries of the blobs and holes whose first
// pixels it holds and makes its blobs from the codes. Union by the lower index keeps the first
// run (or gap) of a component as its root, and indices run in raster order.
//
// Memory: the flag plane (a byte per pixel, as for the sequential scan, which also needs a
// label plane of four), 12 bytes per run and 4 per gap, the codes, and per blob and hole a
// few words. An image of few, large regions has few runs; noise of single pixels has about
// one run per four pixels.
#include "blob/parallel_labelling.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include <opencv2/core/base.hpp>

#include "blob/blob_data.hpp"
#include "blob/flag_plane.hpp"
#include "platform/thread_pool.hpp"

namespace tqcv {
namespace detail {
namespace {

// Below this many pixels an image is labelled by the sequential scan: threads cost more than
// they save there. Two threads save less than the bands' extra work costs on images of few
// boundaries below kParallelPixelsOnTwo (bench/bench_threads measures both).
constexpr size_t kParallelPixels = size_t(1) << 20;
constexpr size_t kParallelPixelsOnTwo = size_t(1) << 24;

// Bands per thread: more bands even out the threads' shares of the work, and cost only the
// joins along their borders.
constexpr int kBandsPerThread = 4;

constexpr uint32_t kOutside = 0;  // the gap node every gap that reaches the frame joins

// Planes and buffers a calling thread keeps between calls, as the sequential scan does: the
// flag plane up to kKeptPlaneBytes, each buffer up to kKeptBufferBytes.
constexpr size_t kKeptPlaneBytes = size_t(128) << 20;
constexpr size_t kKeptBufferBytes = size_t(32) << 20;

// An array of indices whose contents start undefined: every entry is written before it is
// read, so no page is touched twice.
class Indices {
public:
    Indices() = default;
    ~Indices() { release(); }
    Indices(const Indices&) = delete;
    Indices& operator=(const Indices&) = delete;

    // Room for n entries, contents undefined; throws bad_alloc.
    void reserve(size_t n) {
        if (n <= m_capacity) return;
        release();
        m_data = static_cast<uint32_t*>(std::malloc(std::max<size_t>(n, 1) * sizeof(uint32_t)));
        if (m_data == nullptr) throw std::bad_alloc();
        m_capacity = n;
    }
    void trim() {
        if (m_capacity * sizeof(uint32_t) > kKeptBufferBytes) release();
    }
    void release() {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }
    uint32_t& operator[](size_t i) { return m_data[i]; }
    uint32_t operator[](size_t i) const { return m_data[i]; }

private:
    uint32_t* m_data = nullptr;
    size_t m_capacity = 0;
};

template <typename T>
void trimVector(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > kKeptBufferBytes) std::vector<T>().swap(v);
}

// Foreground columns x0 .. x1 - 1 of one row.
struct Run {
    int32_t x0, x1;
};

// A walked boundary: where it starts and where its codes lie in its band's buffer.
struct Walked {
    CvPoint start;
    uint32_t count;
    size_t offset;
};

struct WalkedHole {
    uint32_t owner;  // the blob's index, id - 1
    Walked walk;
};

// One band of rows and what its thread finds in it.
struct Band {
    int y0 = 0, y1 = 0;
    std::vector<Run> runs;           // raster order
    std::vector<uint32_t> rowStart;  // each row's first run, then the end: rows + 1 entries
    uint32_t runBase = 0;            // global index of the first run
    uint32_t gapBase = 0;            // global index of the first gap (row r has runs + 1)
    std::vector<uint32_t> roots;     // global indices of the runs that start blobs, ascending
    uint32_t firstBlob = 0;          // index of the first of them among all blobs
    CodeBuffer codes;
    size_t codeCount = 0;
    std::vector<Walked> outers;  // the outer boundaries of the band's blobs, in order
    std::vector<WalkedHole> holes;

    // Drops what grew beyond what is kept.
    void trim() {
        trimVector(runs);
        trimVector(rowStart);
        trimVector(roots);
        trimVector(outers);
        trimVector(holes);
        if (codes.capacity() > kKeptBufferBytes) codes.release();
    }

    int rows() const { return y1 - y0; }
    uint32_t runsIn(int r) const { return rowStart[r + 1] - rowStart[r]; }
    const Run* rowRuns(int r) const { return runs.data() + rowStart[r]; }
    uint32_t runIndex(int r, uint32_t j) const { return runBase + rowStart[r] + j; }
    uint32_t gapIndex(int r, uint32_t j) const {
        return gapBase + rowStart[r] + static_cast<uint32_t>(r) + j;
    }
};

// Background columns of gap j of a row of n runs: before the first run, between two, or
// after the last.
inline Run gapOf(const Run* runs, uint32_t n, uint32_t j, int width) {
    return Run{j == 0 ? 0 : runs[j - 1].x1, j == n ? width : runs[j].x0};
}

// The runs of one row of flags, appended.
void findRuns(const unsigned char* flags, int width, std::vector<Run>& out) {
    bool inside = false;
    int32_t start = 0;
    auto edge = [&](int32_t x) {
        if (inside)
            out.push_back(Run{start, x});
        else
            start = x;
        inside = !inside;
    };
    int x = 0;
#if TQCV_HAVE_SSE2
    for (; x + 16 <= width; x += 16) {
        const unsigned m =
            foregroundMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + x)));
        // Bit i set where column x + i differs from the one before it.
        unsigned changes = (m ^ ((m << 1) | (inside ? 1u : 0u))) & 0xFFFFu;
        while (changes != 0) {
            edge(x + lowestBit(changes));
            changes &= changes - 1;
        }
    }
#endif
    for (; x < width; ++x)
        if (((flags[x] & kForeground) != 0) != inside) edge(x);
    if (inside) edge(width);
}

// What a calling thread keeps between calls.
struct Workspace {
    PlaneMemory flags;
    std::vector<Band> bands;
    Indices runParent, gapParent, blobOfRoot;

    void trim(size_t planeBytes) {
        if (planeBytes > kKeptPlaneBytes) flags.release();
        for (Band& band : bands) band.trim();
        runParent.trim();
        gapParent.trim();
        blobOfRoot.trim();
    }
};

Workspace& threadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// Union-find over one array of parents. Union by the lower index keeps a component's first
// node as its root.
class Forest {
public:
    explicit Forest(Indices& parent) : m_parent(parent) {}

    // With path halving: only for nodes no other thread writes.
    uint32_t find(uint32_t x) {
        while (m_parent[x] != x) {
            m_parent[x] = m_parent[m_parent[x]];
            x = m_parent[x];
        }
        return x;
    }

    void unite(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b)
            m_parent[b] = a;
        else if (b < a)
            m_parent[a] = b;
    }

    // Without writing anything but the one link: for the joins across bands, after which
    // `linked` lists every node that was given a parent.
    uint32_t root(uint32_t x) const {
        while (m_parent[x] != x) x = m_parent[x];
        return x;
    }

    void link(uint32_t a, uint32_t b, std::vector<uint32_t>& linked) {
        a = root(a);
        b = root(b);
        if (a == b) return;
        if (a > b) std::swap(a, b);
        m_parent[b] = a;
        linked.push_back(b);
    }

private:
    Indices& m_parent;
};

// How far apart in columns two intervals of successive rows may end and start and still
// touch: 1 when diagonal neighbours join (8-connected), 0 when only pixels one above the other
// do (4-connected).
inline int slackOf(int connectivity) { return connectivity == 8 ? 1 : 0; }

// Joins the runs of a row with the touching runs of the row above it.
template <typename Join>
void joinRuns(const Run* above, uint32_t na, const Run* here, uint32_t nh, int slack, Join join) {
    uint32_t i = 0, k = 0;
    while (i < na && k < nh) {
        if (above[i].x1 + slack <= here[k].x0) {
            ++i;
        } else if (here[k].x1 + slack <= above[i].x0) {
            ++k;
        } else {
            join(i, k);
            if (above[i].x1 < here[k].x1)
                ++i;
            else
                ++k;
        }
    }
}

// Joins the gaps of a row with the touching gaps of the row above it. An empty gap (a row
// that starts or ends with a run) joins nothing.
template <typename Join>
void joinGaps(const Run* above, uint32_t na, const Run* here, uint32_t nh, int width, int slack,
              Join join) {
    uint32_t i = 0, k = 0;
    while (i <= na && k <= nh) {
        const Run a = gapOf(above, na, i, width), h = gapOf(here, nh, k, width);
        if (a.x1 + slack <= h.x0 || a.x0 == a.x1) {
            ++i;
        } else if (h.x1 + slack <= a.x0 || h.x0 == h.x1) {
            ++k;
        } else {
            join(i, k);
            if (a.x1 < h.x1)
                ++i;
            else
                ++k;
        }
    }
}

// What the labelling shares between its bands.
class Labelling {
public:
    // With `holes` false the background is not joined: enough for labels and pixel statistics.
    Labelling(const IplImage* image, const IplImage* mask, unsigned char background,
              int connectivity, unsigned char* flags, int bandCount, bool holes,
              Workspace& workspace)
        : m_holes(holes),
          m_connectivity(connectivity),
          m_runSlack(slackOf(connectivity)),
          m_gapSlack(slackOf(12 - connectivity)),  // the background joins the other way
          m_image(image),
          m_mask(mask),
          m_background(background),
          m_width(image->width),
          m_height(image->height),
          m_stride(static_cast<size_t>(image->width) + 2),
          m_flags(flags),
          m_bands(workspace.bands),
          m_runParent(workspace.runParent),
          m_gapParent(workspace.gapParent),
          m_blobOfRoot(workspace.blobOfRoot) {
        directionOffsets(static_cast<ptrdiff_t>(m_stride), m_offset);
        if (m_bands.size() < static_cast<size_t>(bandCount)) m_bands.resize(bandCount);
        m_bandCount = static_cast<size_t>(bandCount);
        for (int b = 0; b < bandCount; ++b) {
            m_bands[b].y0 = static_cast<int>(static_cast<long long>(m_height) * b / bandCount);
            m_bands[b].y1 =
                static_cast<int>(static_cast<long long>(m_height) * (b + 1) / bandCount);
        }
    }

    void run(const Placement& placement, Blob_vector& blobs) {
        findComponents();
        forEachBand([&](Band& band) { walkBand(band); });
        makeBlobs(placement, blobs);
    }

    void run(int32_t* labels, size_t labelStep, BlobLabels* stats) {
        findComponents();
        if (stats) {
            for (std::vector<double>* column : columnsOf(*stats)) column->assign(m_blobCount, 0.0);
            m_partials.assign(m_bandCount, {});
            m_sums.assign(m_blobCount, Partial());
        }
        forEachBand([&](Band& band) { fillBand(band, labels, labelStep, stats); });
        if (stats) finishStatistics(*stats);
    }

    // The image with its holes filled: 255 on the blobs' pixels and their holes', 0 elsewhere,
    // one row every `step` bytes.
    void run(unsigned char* filled, size_t step) {
        findComponents();
        forEachBand([&](Band& band) {
            for (int r = 0; r < band.rows(); ++r) {
                unsigned char* row = filled + static_cast<size_t>(band.y0 + r) * step;
                const Run* runs = band.rowRuns(r);
                const uint32_t n = band.runsIn(r);
                for (uint32_t j = 0; j <= n; ++j) {
                    const Run gap = gapOf(runs, n, j, m_width);
                    const bool hole = m_gapParent[band.gapIndex(r, j)] != kOutside;
                    std::fill(row + gap.x0, row + gap.x1, hole ? 255 : 0);
                    if (j < n) std::fill(row + runs[j].x0, row + runs[j].x1, 255);
                }
            }
        });
    }

private:
    // Runs, joins and numbering: every run's root, and the blobs' count and order.
    void findComponents() {
        if (m_flags) {
            std::memset(m_flags, 0, m_stride);
            std::memset(m_flags + (static_cast<size_t>(m_height) + 1) * m_stride, 0, m_stride);
        }
        forEachBand([&](Band& band) { findBandRuns(band); });
        countNodes();
        forEachBand([&](Band& band) { joinWithinBand(band); });
        joinAcrossBands();
        forEachBand([&](Band& band) { settleBand(band); });
        numberBlobs();
        forEachBand([&](Band& band) { numberRoots(band); });
    }

    template <typename Task>
    void forEachBand(Task task) {
        parallelFor(m_bandCount, [&](size_t b) { task(m_bands[b]); });
    }

    const unsigned char* flagRow(int y) const {
        return m_flags + (static_cast<size_t>(y) + 1) * m_stride + 1;
    }

    // The band's rows of the flag plane, and their runs.
    // The band's rows of the flag plane (without a plane, for labels alone: one row at a time),
    // and their runs.
    void findBandRuns(Band& band) {
        band.runs.clear();
        band.rowStart.assign(1, 0);
        std::vector<unsigned char> row(m_flags ? 0 : m_stride);
        for (int y = band.y0; y < band.y1; ++y) {
            if (m_flags) {
                buildFlagRows(m_flags, m_stride, m_image, m_mask, m_background, y, y + 1);
                findRuns(flagRow(y), m_width, band.runs);
            } else {
                buildFlagRow(row.data() + 1, m_image, m_mask, m_background, y);
                findRuns(row.data() + 1, m_width, band.runs);
            }
            if (band.runs.size() >= std::numeric_limits<uint32_t>::max())
                throw std::length_error("too many runs to label");
            band.rowStart.push_back(static_cast<uint32_t>(band.runs.size()));
        }
    }

    // Global indices: runs from 0, gaps from 1 after the outside node.
    void countNodes() {
        uint64_t runs = 0, gaps = 1;
        for (size_t b = 0; b < m_bandCount; ++b) {
            Band& band = m_bands[b];
            band.runBase = static_cast<uint32_t>(runs);
            band.gapBase = static_cast<uint32_t>(gaps);
            runs += band.runs.size();
            if (m_holes) gaps += band.runs.size() + static_cast<uint64_t>(band.rows());
            if (gaps >= std::numeric_limits<uint32_t>::max())
                throw std::length_error("too many runs to label");
        }
        m_runParent.reserve(static_cast<size_t>(runs));
        m_blobOfRoot.reserve(static_cast<size_t>(runs));
        m_gapParent.reserve(static_cast<size_t>(gaps));
        m_gapParent[kOutside] = kOutside;
    }

    // Joins the band's runs and gaps row by row and points every node at its root within the
    // band (or at the outside). Only the band's own nodes are written.
    void joinWithinBand(Band& band) {
        const uint32_t runEnd = band.runBase + static_cast<uint32_t>(band.runs.size());
        const uint32_t gapEnd = m_holes ? band.gapIndex(band.rows(), 0) : band.gapBase;
        for (uint32_t i = band.runBase; i < runEnd; ++i) m_runParent[i] = i;
        for (uint32_t g = band.gapBase; g < gapEnd; ++g) m_gapParent[g] = g;
        Forest runs(m_runParent), gaps(m_gapParent);
        for (int r = 0; r < band.rows(); ++r) {
            const int y = band.y0 + r;
            const uint32_t n = band.runsIn(r);
            // Gaps at either end of a row touch the frame's columns, and every gap of the
            // image's first and last rows its rows.
            const bool edgeRow = y == 0 || y == m_height - 1;
            for (uint32_t j = 0; m_holes && j <= n; ++j)
                if (edgeRow || j == 0 || j == n) gaps.unite(band.gapIndex(r, j), kOutside);
            if (r == 0) continue;
            joinRuns(band.rowRuns(r - 1), band.runsIn(r - 1), band.rowRuns(r), n, m_runSlack,
                     [&](uint32_t i, uint32_t k) {
                         runs.unite(band.runIndex(r - 1, i), band.runIndex(r, k));
                     });
            if (m_holes)
                joinGaps(band.rowRuns(r - 1), band.runsIn(r - 1), band.rowRuns(r), n, m_width,
                         m_gapSlack, [&](uint32_t i, uint32_t k) {
                             gaps.unite(band.gapIndex(r - 1, i), band.gapIndex(r, k));
                         });
        }
        // A parent always has the lower index, so in ascending order each node's parent already
        // points at its root.
        for (uint32_t i = band.runBase; i < runEnd; ++i)
            m_runParent[i] = m_runParent[m_runParent[i]];
        for (uint32_t g = band.gapBase; g < gapEnd; ++g)
            m_gapParent[g] = m_gapParent[m_gapParent[g]];
    }

    // The joins along band borders, on the calling thread; then every node given a parent
    // here is pointed at its final root.
    void joinAcrossBands() {
        Forest runs(m_runParent), gaps(m_gapParent);
        std::vector<uint32_t> linkedRuns, linkedGaps;
        for (size_t b = 1; b < m_bandCount; ++b) {
            const Band &up = m_bands[b - 1], &down = m_bands[b];
            const int last = up.rows() - 1;
            joinRuns(up.rowRuns(last), up.runsIn(last), down.rowRuns(0), down.runsIn(0), m_runSlack,
                     [&](uint32_t i, uint32_t k) {
                         runs.link(up.runIndex(last, i), down.runIndex(0, k), linkedRuns);
                     });
            if (!m_holes) continue;
            joinGaps(up.rowRuns(last), up.runsIn(last), down.rowRuns(0), down.runsIn(0), m_width,
                     m_gapSlack, [&](uint32_t i, uint32_t k) {
                         gaps.link(up.gapIndex(last, i), down.gapIndex(0, k), linkedGaps);
                     });
        }
        for (uint32_t node : linkedRuns) m_runParent[node] = runs.root(node);
        for (uint32_t node : linkedGaps) m_gapParent[node] = gaps.root(node);
    }

    // Points each of the band's nodes at its final root: its root within the band is either
    // final or was linked above to a final root. Only the band's own nodes are written, and a
    // final root, which no thread writes, is read.
    void settleBand(Band& band) {
        auto settle = [](Indices& parent, uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i) {
                const uint32_t up = parent[parent[i]];
                if (up != parent[i]) parent[i] = up;
            }
        };
        settle(m_runParent, band.runBase, band.runBase + static_cast<uint32_t>(band.runs.size()));
        if (m_holes) settle(m_gapParent, band.gapBase, band.gapIndex(band.rows(), 0));
        band.roots.clear();
        for (uint32_t i = 0; i < band.runs.size(); ++i)
            if (m_runParent[band.runBase + i] == band.runBase + i)
                band.roots.push_back(band.runBase + i);
    }

    void numberBlobs() {
        uint64_t blobs = 0;
        for (size_t b = 0; b < m_bandCount; ++b) {
            Band& band = m_bands[b];
            band.firstBlob = static_cast<uint32_t>(blobs);
            blobs += band.roots.size();
        }
        if (blobs >= std::numeric_limits<unsigned int>::max())
            throw std::length_error("too many blobs to label");
        m_blobCount = static_cast<size_t>(blobs);
    }

    ptrdiff_t planeIndex(int x, int y) const {
        return static_cast<ptrdiff_t>((static_cast<size_t>(y) + 1) * m_stride) + x + 1;
    }

    // Walks a blob's outer boundary from its first pixel, or a hole's from the pixel above
    // the hole's first pixel.
    Walked walk(int x, int y, bool hole, Band& band) {
        struct ReadOnly {
            const unsigned char* flags;
            void tried(ptrdiff_t) {}
            void reached(ptrdiff_t) {}
            void ahead(ptrdiff_t at) { prefetch<false>(flags, at); }
        } readOnly{m_flags};
        const size_t offset = band.codeCount;
        const ptrdiff_t start = planeIndex(x, y);
        const uint32_t count =
            m_connectivity == 8
                ? walkBoundary<8>(m_flags, m_offset, start, hole ? kInternalStart : kExternalStart,
                                  band.codes, band.codeCount, readOnly)
                : walkBoundary<4>(m_flags, m_offset, start,
                                  hole ? kInternalStart4 : kExternalStart4, band.codes,
                                  band.codeCount, readOnly);
        return Walked{cvPoint(x, y), count, offset};
    }

    // The outer boundaries of the blobs whose first pixels the band holds, and the holes whose
    // first pixels it holds; the plane is read, never written.
    void walkBand(Band& band) {
        band.codeCount = 0;
        band.outers.clear();
        band.holes.clear();
        size_t root = 0;
        for (int r = 0; r < band.rows(); ++r) {
            const int y = band.y0 + r;
            const uint32_t n = band.runsIn(r);
            const Run* runs = band.rowRuns(r);
            for (; root < band.roots.size() && band.roots[root] < band.runIndex(r, n); ++root) {
                const uint32_t j = band.roots[root] - band.runIndex(r, 0);
                band.outers.push_back(walk(runs[j].x0, y, false, band));
            }
            // Gaps at either end of a row reach the frame, so a hole's first gap lies between
            // runs j - 1 and j. The pixel above its first pixel is 8-connected to the last of
            // run j - 1, so the hole is that run's blob's. (An 8-connected hole's first pixel
            // has blob pixels above it and above-left, which join it 4-connected to that run.)
            for (uint32_t j = 1; j < n; ++j) {
                const uint32_t g = band.gapIndex(r, j);
                if (m_gapParent[g] != g) continue;
                // Every root is numbered before the walks, in whichever band it lies.
                const uint32_t owner = m_blobOfRoot[m_runParent[band.runIndex(r, j - 1)]];
                band.holes.push_back(WalkedHole{owner, walk(runs[j - 1].x1, y - 1, true, band)});
            }
        }
    }

    void numberRoots(Band& band) {
        for (size_t k = 0; k < band.roots.size(); ++k)
            m_blobOfRoot[band.roots[k]] = band.firstBlob + static_cast<uint32_t>(k);
    }

    // Pixel sums of one blob, exact in integers, as the blob's own pixel measures take them.
    struct Partial {
        int64_t count = 0, twiceSumX = 0, sumY = 0;
        int minX = std::numeric_limits<int>::max(), maxX = std::numeric_limits<int>::min();
        int minY = std::numeric_limits<int>::max(), maxY = std::numeric_limits<int>::min();
        int firstX = 0;  // of the first pixel, in row minY

        void add(const Run& run, int y) {
            const int64_t n = int64_t(run.x1) - run.x0;
            count += n;
            twiceSumX += n * (int64_t(run.x0) + run.x1 - 1);
            sumY += n * y;
            minX = std::min(minX, run.x0);
            maxX = std::max(maxX, run.x1 - 1);
            first(y, run.x0);
            maxY = std::max(maxY, y);
        }
        void add(const Partial& p) {
            count += p.count;
            twiceSumX += p.twiceSumX;
            sumY += p.sumY;
            minX = std::min(minX, p.minX);
            maxX = std::max(maxX, p.maxX);
            first(p.minY, p.firstX);
            maxY = std::max(maxY, p.maxY);
        }
        void first(int y, int x) {
            if (y < minY || (y == minY && x < firstX)) {
                minY = y;
                firstX = x;
            }
        }
    };

    static std::vector<std::vector<double>*> columnsOf(BlobLabels& s) {
        return {&s.pixelCount, &s.centroidX, &s.centroidY, &s.minX,
                &s.minY,       &s.maxX,      &s.maxY,      &s.firstX};
    }

    // The band's rows of the label image, and the sums of its blobs: those of blobs that start
    // in the band in m_sums, which no other band writes, the others kept apart for the end.
    void fillBand(Band& band, int32_t* labels, size_t labelStep, BlobLabels* stats) {
        const uint32_t firstOwn = band.firstBlob;
        const uint32_t endOwn = band.firstBlob + static_cast<uint32_t>(band.roots.size());
        std::vector<std::pair<uint32_t, Partial>>* others =
            stats ? &m_partials[static_cast<size_t>(&band - m_bands.data())] : nullptr;
        for (int r = 0; r < band.rows(); ++r) {
            const int y = band.y0 + r;
            const Run* runs = band.rowRuns(r);
            const uint32_t n = band.runsIn(r);
            int32_t* row = labels ? reinterpret_cast<int32_t*>(reinterpret_cast<char*>(labels) +
                                                               static_cast<size_t>(y) * labelStep)
                                  : nullptr;
            int32_t x = 0;
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t blob = m_blobOfRoot[m_runParent[band.runIndex(r, j)]];
                if (row) {
                    std::fill(row + x, row + runs[j].x0, 0);
                    std::fill(row + runs[j].x0, row + runs[j].x1, static_cast<int32_t>(blob + 1));
                    x = runs[j].x1;
                }
                if (!stats) continue;
                if (blob >= firstOwn && blob < endOwn) {
                    m_sums[blob].add(runs[j], y);
                } else {
                    // A blob from a band above: runs of one blob mostly come in a row.
                    if (others->empty() || others->back().first != blob)
                        others->emplace_back(blob, Partial());
                    others->back().second.add(runs[j], y);
                }
            }
            if (row) std::fill(row + x, row + m_width, 0);
        }
    }

    void finishStatistics(BlobLabels& stats) {
        for (const auto& band : m_partials)
            for (const auto& part : band) m_sums[part.first].add(part.second);
        for (size_t b = 0; b < m_blobCount; ++b) {
            const Partial& p = m_sums[b];
            // The blob's pixel measures' own arithmetic on the same exact sums.
            const double n = static_cast<double>(p.count);
            stats.pixelCount[b] = n;
            stats.centroidX[b] = static_cast<double>(p.twiceSumX) / 2 / n;
            stats.centroidY[b] = static_cast<double>(p.sumY) / n;
            stats.minX[b] = p.minX;
            stats.minY[b] = p.minY;
            stats.maxX[b] = p.maxX;
            stats.maxY[b] = p.maxY;
            stats.firstX[b] = p.firstX;
        }
    }

    void makeBlobs(const Placement& placement, Blob_vector& blobs) {
        // Each blob's holes in raster order: the bands' lists in band order, grouped by owner.
        std::vector<uint32_t> firstHole(m_blobCount + 1, 0);
        for (size_t b = 0; b < m_bandCount; ++b)
            for (const WalkedHole& h : m_bands[b].holes) ++firstHole[h.owner + 1];
        for (size_t i = 0; i < m_blobCount; ++i) firstHole[i + 1] += firstHole[i];
        std::vector<std::pair<const Band*, const Walked*>> holes(firstHole[m_blobCount]);
        {
            std::vector<uint32_t> next(firstHole.begin(), firstHole.end() - 1);
            for (size_t b = 0; b < m_bandCount; ++b)
                for (const WalkedHole& h : m_bands[b].holes)
                    holes[next[h.owner]++] = {&m_bands[b], &h.walk};
        }

        const size_t old = blobs.size();
        blobs.resize(old + m_blobCount, nullptr);
        auto make = [&](const Band& band, size_t k, std::vector<BlobAccess::Boundary>& packing) {
            auto boundaryOf = [&](const Band& b, const Walked& w) {
                const unsigned char* codes = b.codes.data();
                const CvPoint start =
                    cvPoint(w.start.x + placement.origin.x, w.start.y + placement.origin.y);
                return BlobAccess::Boundary{start, codes ? codes + w.offset : nullptr, w.count,
                                            true, false};
            };
            const size_t blob = band.firstBlob + k;
            packing.clear();
            packing.push_back(boundaryOf(band, band.outers[k]));
            size_t codes = band.outers[k].count;
            for (uint32_t h = firstHole[blob]; h < firstHole[blob + 1]; ++h) {
                packing.push_back(boundaryOf(*holes[h].first, *holes[h].second));
                codes += holes[h].second->count;
            }
            blobs[old + blob] =
                BlobAccess::makeBlob(static_cast<unsigned int>(blob + 1), placement.imageSize,
                                     packing.data(), packing.size(), codes);
        };
        // A blob with very many holes is made here, where making it can use the threads; the
        // others in the bands' tasks.
        auto large = [&](const Band& band, size_t k) {
            const size_t blob = band.firstBlob + k;
            return firstHole[blob + 1] - firstHole[blob] + 1 >= BlobAccess::kParallelPackBoundaries;
        };
        try {
            std::vector<BlobAccess::Boundary> packing;
            for (size_t b = 0; b < m_bandCount; ++b)
                for (size_t k = 0; k < m_bands[b].outers.size(); ++k)
                    if (large(m_bands[b], k)) make(m_bands[b], k, packing);
            forEachBand([&](Band& band) {
                std::vector<BlobAccess::Boundary> bandPacking;
                for (size_t k = 0; k < band.outers.size(); ++k)
                    if (!large(band, k)) make(band, k, bandPacking);
            });
        } catch (...) {
            for (size_t i = old; i < blobs.size(); ++i) delete blobs[i];
            blobs.resize(old);
            throw;
        }
    }

    const bool m_holes;
    const int m_connectivity;
    const int m_runSlack;
    const int m_gapSlack;
    const IplImage* m_image;
    const IplImage* m_mask;
    const unsigned char m_background;
    const int m_width;
    const int m_height;
    const size_t m_stride;
    unsigned char* m_flags;
    ptrdiff_t m_offset[16];
    std::vector<Band>& m_bands;  // the first m_bandCount are this call's
    size_t m_bandCount = 0;
    Indices& m_runParent;
    Indices& m_gapParent;
    Indices& m_blobOfRoot;  // each root run's blob index, written for roots only
    size_t m_blobCount = 0;
    std::vector<Partial> m_sums;  // per blob, for the statistics
    std::vector<std::vector<std::pair<uint32_t, Partial>>> m_partials;  // per band
};

}  // namespace

void releaseParallelWorkspace() {
    Workspace& workspace = threadWorkspace();
    workspace.flags.release();
    std::vector<Band>().swap(workspace.bands);
    workspace.runParent.release();
    workspace.gapParent.release();
    workspace.blobOfRoot.release();
}

bool labelsInParallel(int width, int height) {
    const int threads = availableThreads();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    return threads > 1 && pixels >= (threads == 2 ? kParallelPixelsOnTwo : kParallelPixels);
}

namespace {

// What a labelling finds: the foreground's components alone, the holes too, or the
// boundaries of both, which are walked on the flag plane.
enum class Finds { kComponents, kHoles, kBoundaries };

// Runs a labelling of the image on the calling thread's kept workspace; false when the flag
// plane cannot be had. Without boundaries no plane is needed.
template <typename Work>
bool withLabelling(const IplImage* image, const IplImage* mask, unsigned char background,
                   int connectivity, Finds finds, Work work) {
    CV_DbgAssert(connectivity == 8 || connectivity == 4);
    const bool plane = finds == Finds::kBoundaries;
    const size_t stride = static_cast<size_t>(image->width) + 2;
    const size_t planeBytes = plane ? stride * (static_cast<size_t>(image->height) + 2) : 0;
    Workspace& workspace = threadWorkspace();
    if (plane && !workspace.flags.reserve(planeBytes, true)) return false;
    // A small image is one band on the calling thread: threads cost more than they save there.
    const bool large =
        static_cast<size_t>(image->width) * static_cast<size_t>(image->height) >= kParallelPixels;
    const int threads = large ? availableThreads() : 1;
    const int bands = threads == 1 ? 1 : std::min(image->height, kBandsPerThread * threads);
    Labelling labelling(image, mask, background, connectivity,
                        plane ? static_cast<unsigned char*>(workspace.flags.data()) : nullptr,
                        bands, finds != Finds::kComponents, workspace);
    work(labelling);
    workspace.trim(planeBytes);
    return true;
}

}  // namespace

bool labelComponentsInParallel(const IplImage* image, const IplImage* mask,
                               unsigned char background, int connectivity,
                               const Placement& placement, Blob_vector& blobs) {
    return withLabelling(image, mask, background, connectivity, Finds::kBoundaries,
                         [&](Labelling& labelling) { labelling.run(placement, blobs); });
}

bool labelRuns(const IplImage* image, const IplImage* mask, unsigned char background,
               int connectivity, int32_t* labels, size_t labelStep, BlobLabels* stats) {
    return withLabelling(image, mask, background, connectivity, Finds::kComponents,
                         [&](Labelling& labelling) { labelling.run(labels, labelStep, stats); });
}

bool fillHoles(const IplImage* image, const IplImage* mask, unsigned char background,
               int connectivity, unsigned char* filled, size_t step) {
    return withLabelling(image, mask, background, connectivity, Finds::kHoles,
                         [&](Labelling& labelling) { labelling.run(filled, step); });
}

}  // namespace detail
}  // namespace tqcv
