// The labelling's flag plane: mapped memory for planes, and the plane built from image and mask.
#include "blob/flag_plane.hpp"

#include <algorithm>
#include <cstring>

#include "platform/mapped_memory.hpp"
#include "platform/thread_pool.hpp"

namespace tqcv {
namespace detail {
namespace {

// Below this many pixels the flag plane is built in the calling thread alone.
constexpr size_t kParallelPixels = size_t(1) << 20;

// One row of flags: foreground where the pixel differs from the background value and, with a
// mask, the mask byte is not 0; the frame columns on both sides are background.
template <bool HasMask>
void buildRow(unsigned char* out, const unsigned char* pixels, const unsigned char* mask, int width,
              unsigned char background) {
    out[-1] = 0;
    out[width] = 0;
    int x = 0;
#if TQCV_HAVE_SSE2
    const __m128i bg = _mm_set1_epi8(static_cast<char>(background));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        __m128i off =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), bg);
        if (HasMask)
            off = _mm_or_si128(
                off,
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)), zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(off, one));
    }
#endif
    for (; x < width; ++x)
        out[x] = pixels[x] != background && (!HasMask || mask[x] != 0) ? kForeground : 0;
}

}  // namespace

bool PlaneMemory::reserve(size_t bytes, bool largePages) {
    if (m_data && bytes <= m_bytes && largePages == m_largePages) return true;
    release();
    m_data = mapMemory(bytes, largePages);
    if (m_data == nullptr) return false;
    m_bytes = bytes;
    m_largePages = largePages;
    return true;
}

void PlaneMemory::adviseLargePages(bool largePages) {
    if (largePages != m_largePages) detail::adviseLargePages(m_data, m_bytes, largePages);
    m_largePages = largePages;
}

void PlaneMemory::release() {
    unmapMemory(m_data, m_bytes);
    m_data = nullptr;
    m_bytes = 0;
}

void buildFlagRow(unsigned char* out, const IplImage* image, const IplImage* mask,
                  unsigned char background, int y) {
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image->imageData) +
                                  static_cast<ptrdiff_t>(y) * image->widthStep;
    if (mask)
        buildRow<true>(out, pixels,
                       reinterpret_cast<const unsigned char*>(mask->imageData) +
                           static_cast<ptrdiff_t>(y) * mask->widthStep,
                       image->width, background);
    else
        buildRow<false>(out, pixels, nullptr, image->width, background);
}

void buildFlagRows(unsigned char* plane, size_t stride, const IplImage* image, const IplImage* mask,
                   unsigned char background, int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y)
        buildFlagRow(plane + (static_cast<size_t>(y) + 1) * stride + 1, image, mask, background, y);
}

void buildFlags(unsigned char* plane, size_t stride, const IplImage* image, const IplImage* mask,
                unsigned char background) {
    const int height = image->height;
    std::memset(plane, 0, stride);
    std::memset(plane + (static_cast<size_t>(height) + 1) * stride, 0, stride);
    auto rows = [&](int first, int end) {
        buildFlagRows(plane, stride, image, mask, background, first, end);
    };
    const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(height);
    const int threads = availableThreads();
    if (pixels < kParallelPixels || threads <= 1) {
        rows(0, height);
        return;
    }
    // A few bands a thread, so that a thread slowed by others' work does not hold the rest up.
    const int bands = std::min(height, 4 * threads);
    parallelFor(static_cast<size_t>(bands), [&](size_t band) {
        const int b = static_cast<int>(band);
        rows(static_cast<int>(static_cast<long long>(height) * b / bands),
             static_cast<int>(static_cast<long long>(height) * (b + 1) / bands));
    });
}

}  // namespace detail
}  // namespace tqcv
