// The labelling's working memory and its one boundary walk: a plane of pixel flags with a
// background frame round the image, built from image and mask; buffers for chain codes; and
// the walk that follows a boundary on the plane, shared by the sequential scan and the
// parallel labelling.
#ifndef TQCV_BLOB_FLAG_PLANE_HPP
#define TQCV_BLOB_FLAG_PLANE_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include <opencv2/core/core_c.h>

#include "blob/blob_data.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TQCV_HAVE_SSE2 1
#else
#define TQCV_HAVE_SSE2 0
#endif

namespace tqcv {
namespace detail {

// Pixel flags.
constexpr unsigned char kForeground = 1;
constexpr unsigned char kTraced = 2;   // the label plane holds this pixel's label
constexpr unsigned char kVisited = 4;  // a tracing tried this background pixel

// Anonymous memory for a plane, contents undefined. Where the system offers it the memory is
// mapped: fresh pages cost nothing until touched, and the advice on large pages follows how the
// plane is touched.
class PlaneMemory {
public:
    PlaneMemory() = default;
    ~PlaneMemory() { release(); }
    PlaneMemory(const PlaneMemory&) = delete;
    PlaneMemory& operator=(const PlaneMemory&) = delete;

    // At least `bytes`; false when they cannot be had. Large pages are advised for planes
    // touched densely, and advised against for planes touched sparsely where a large page
    // would make a few written bytes cost 2 MB each.
    bool reserve(size_t bytes, bool largePages);
    // Changes the advice for the pages not touched yet.
    void adviseLargePages(bool largePages);
    void release();
    void* data() const { return m_data; }

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
    bool m_largePages = false;
};

// Chain codes, grown by doubling and never cleared.
class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer() { release(); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    CodeBuffer(CodeBuffer&& other) noexcept : m_data(other.m_data), m_capacity(other.m_capacity) {
        other.m_data = nullptr;
        other.m_capacity = 0;
    }
    CodeBuffer& operator=(CodeBuffer&&) = delete;

    unsigned char* data() const { return m_data; }
    size_t capacity() const { return m_capacity; }

    // Room for at least `size + 1` bytes, keeping the first `size`; throws bad_alloc.
    void grow(size_t size) {
        const size_t wanted = std::max<size_t>(m_capacity * 2, std::max<size_t>(size + 1, 4096));
        void* p = std::realloc(m_data, wanted);
        if (p == nullptr) throw std::bad_alloc();
        m_data = static_cast<unsigned char*>(p);
        m_capacity = wanted;
    }

    void release() {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    unsigned char* m_data = nullptr;
    size_t m_capacity = 0;
};

// The flag plane of an image (and mask): (width + 2) by (height + 2) bytes of `stride` =
// width + 2, foreground where the pixel differs from the background value and, with a mask,
// the mask byte is not 0; the frame is background. Rows are independent, so a large plane is
// built on the library's threads; the result is the same either way.
void buildFlags(unsigned char* plane, size_t stride, const IplImage* image, const IplImage* mask,
                unsigned char background);

// Row y of the image's flags into out[0 .. width), with out[-1] and out[width] background.
void buildFlagRow(unsigned char* out, const IplImage* image, const IplImage* mask,
                  unsigned char background, int y);

// Rows firstRow .. endRow - 1 of the plane's image part, frame columns included; the frame
// rows above and below are left as they are.
void buildFlagRows(unsigned char* plane, size_t stride, const IplImage* image, const IplImage* mask,
                   unsigned char background, int firstRow, int endRow);

// A hint to fetch element `index` of a plane, for writing or for reading. The index may lie
// outside the plane: the address is formed as an integer and never dereferenced.
template <bool ForWrite, typename T>
inline void prefetch(const T* plane, ptrdiff_t index) {
#if defined(__GNUC__) || defined(__clang__)
    const uintptr_t address =
        reinterpret_cast<uintptr_t>(plane) + static_cast<uintptr_t>(index) * sizeof(T);
    __builtin_prefetch(reinterpret_cast<const void*>(address), ForWrite ? 1 : 0);
#else
    (void)plane;
    (void)index;
#endif
}

// The lowest set bit of a non-zero mask.
inline int lowestBit(unsigned mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(mask);
#else
    int bit = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++bit;
    }
    return bit;
#endif
}

#if TQCV_HAVE_SSE2
// Bit i set where byte i of a row of flags has the foreground flag (bit 0), by moving bit 0 of
// each byte to bit 7 for the byte mask.
inline unsigned foregroundMask(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)));
}
#endif

// The offsets on a plane of the given stride of the eight chain-code directions, twice, so
// that start + i needs no wrap.
inline void directionOffsets(ptrdiff_t stride, ptrdiff_t offset[16]) {
    for (int d = 0; d < 16; ++d) offset[d] = kCodeDy[d & 7] * stride + kCodeDx[d & 7];
}

// Follows one closed boundary of foreground pixels from `start`, first trying direction
// `firstDirection`, moving to 8-connected neighbours, or with Connectivity 4 to 4-connected
// ones (the even directions; `firstDirection` even then), and appends its codes to `codes` at
// `codeCount` (advanced); it stops when the first step is about to recur, appending that step once
// more. The walk reads only the foreground flags, so a boundary's codes depend on the image alone.
// The policy sees what the walk does: visit.tried(q) for each background neighbour tried,
// visit.reached(at) for each boundary pixel (the start first), visit.ahead(at) with the position a
// few steps ahead. Gives the number of codes; throws length_error for a boundary longer than a
// chain sequence can count, bad_alloc when the codes find no memory.
template <int Connectivity = 8, typename Visit>
uint32_t walkBoundary(const unsigned char* flags, const ptrdiff_t offset[16], ptrdiff_t start,
                      int firstDirection, CodeBuffer& codes, size_t& codeCount, Visit& visit) {
    static_assert(Connectivity == 8 || Connectivity == 4, "pixels join 8- or 4-connected");
    constexpr int kTurn = 8 / Connectivity;  // between the directions a walk tries
    // Moves to the next boundary pixel, trying directions from `from` upwards; the frame keeps
    // every neighbour inside the plane. Gives the direction, or -1 (the position stays) when
    // no neighbour is foreground.
    auto step = [&](ptrdiff_t& at, int from) {
        for (int i = 0; i < 8; i += kTurn) {
            const ptrdiff_t q = at + offset[from + i];
            if ((flags[q] & kForeground) != 0) {
                at = q;
                return (from + i) & 7;
            }
            visit.tried(q);
        }
        return -1;
    };
    ptrdiff_t at = start;
    int d = step(at, firstDirection);
    visit.reached(start);
    if (d < 0) return 0;

    unsigned char* out = codes.data() + codeCount;
    unsigned char* end = codes.data() + codes.capacity();
    auto emit = [&](int code) {
        if (out == end) {
            const size_t used = static_cast<size_t>(out - codes.data());
            codes.grow(used);
            out = codes.data() + used;
            end = codes.data() + codes.capacity();
        }
        *out++ = static_cast<unsigned char>(code);
    };
    const size_t first = codeCount;
    emit(d);
    visit.reached(at);
    const ptrdiff_t second = at;
    for (;;) {
        const bool fromStart = at == start;
        // Just past the pixel it came from, at d + 4.
        d = step(at, (d + 4 + kTurn) & 7);
        visit.reached(at);
        emit(d);
        // A boundary mostly goes on the way it went: the policy may fetch a few steps ahead,
        // which a vertical edge would otherwise miss at every step.
        visit.ahead(at + 4 * offset[d]);
        if (fromStart && at == second) break;
    }
    codeCount = static_cast<size_t>(out - codes.data());
    const size_t count = codeCount - first;
    // A chain sequence counts its codes in an int.
    if (count > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("boundary too long for a chain sequence");
    return static_cast<uint32_t>(count);
}

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_FLAG_PLANE_HPP
