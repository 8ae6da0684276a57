// Private records behind CBlob and CBlobContour: blocks, records, the one-pass code measures
// and the building of labelled blobs.
#include "blob/blob_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "blob/blob_measures.hpp"
#include "blob/blob_storage.hpp"
#include "platform/mapped_memory.hpp"
#include "platform/thread_pool.hpp"

namespace tqcv {
namespace detail {

namespace {

// OpenCV's area and arc length convert coordinates to float; below this magnitude that is exact.
constexpr int64_t kExactCoordinate = int64_t(1) << 24;

bool isExact(int64_t value) { return value > -kExactCoordinate && value < kExactCoordinate; }

}  // namespace

bool ContourData::packedMeasurable() const {
    return chain == nullptr && valid && count < kMaxMeasuredCodes;
}

void ContourData::initPacked(BlobData* owner, const unsigned char* packed, uint32_t n,
                             bool allValid) {
    area = kNotComputed;
    perimeter = kNotComputed;
    moments = nullptr;
    chain = nullptr;
    points = nullptr;
    block = owner;
    storage = nullptr;
    codes = packed;
    count = n;
    minX = minY = maxX = maxY = 0;
    measured = false;
    valid = allValid;
    startless = false;
}

void ContourData::initSequence(CvMemStorage* parent) {
    initPacked(nullptr, nullptr, 0, true);
    storage = parent;
}

CvMemStorage* ContourData::sequenceStorage() { return block ? block->ensureStorage() : storage; }

bool BlobData::holds(const ContourData* record) const {
    const ContourData* first = reinterpret_cast<const ContourData*>(this + 1);
    return record >= first && record < first + contourCount;
}

namespace {

// Blocks from this size on (a noise image's one blob with its 10^5 holes) are mapped with large
// pages: their records are written at once, on several threads, where small pages would cost a
// fault, and the faults contention, every 4 KiB.
constexpr size_t kMappedBlockBytes = size_t(8) << 20;

size_t blockBytes(size_t contours, size_t codeBytes) {
    return sizeof(BlobData) + contours * sizeof(ContourData) + codeBytes;
}

}  // namespace

BlobData* BlobData::create(size_t contours, size_t codeBytes) {
    const size_t bytes = blockBytes(contours, codeBytes);
    const bool mapped = bytes >= kMappedBlockBytes;
    void* memory = mapped ? mapMemory(bytes, true) : std::malloc(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    BlobData* block = static_cast<BlobData*>(memory);
    block->mapped = mapped;
    block->storage = nullptr;
    block->measures = nullptr;
    block->externPerimeter = kNotComputed;
    block->ellipse = CvBox2D();
    block->ellipse.size.width = static_cast<float>(kNotComputed);
    block->contourCount = static_cast<uint32_t>(contours);
    block->codeBytes = codeBytes;
    return block;
}

void BlobData::destroy(BlobData* block) {
    if (block == nullptr) return;
    if (block->storage) cvReleaseMemStorage(&block->storage);
    releaseMeasures(block->measures);
    if (block->mapped)
        unmapMemory(block, blockBytes(block->contourCount, block->codeBytes));
    else
        std::free(block);
}

CvMemStorage* BlobData::ensureStorage() {
    if (storage) return storage;
    // Sized to fit: the points and a chain of every contour, plus the headers, in one block,
    // so that sequences made from the codes are filled with one push each.
    size_t codes = 0;
    for (uint32_t i = 0; i < contourCount; ++i) codes += contour(i)->count;
    const size_t wanted = codes * (sizeof(CvPoint) + 1) + contourCount * 2 * sizeof(CvContour) +
                          kBlobStorageBlockSize;
    const size_t size =
        std::min<size_t>(std::max<size_t>(wanted, kBlobStorageBlockSize), kBlobStorageLargestBlock);
    storage = cvCreateMemStorage(static_cast<int>(size));
    return storage;
}

BlobData* BlobAccess::packBlock(const Boundary* boundaries, size_t count, size_t codeBytes) {
    BlobData* block = BlobData::create(count, codeBytes);
    auto pack = [&](size_t begin, size_t end, unsigned char* out) {
        for (size_t i = begin; i < end; ++i) {
            const Boundary& b = boundaries[i];
            if (b.count > 0) std::memcpy(out, b.codes, b.count);
            block->contour(i)->initPacked(block, out, b.count, b.valid);
            block->contour(i)->startless = b.startless;
            out += b.count;
        }
    };
    if (count < kParallelPackBoundaries) {
        pack(0, count, block->codeArea());
        return block;
    }
    // A blob of many boundaries (noise has one with 10^5 holes) is packed on the threads, each
    // range at the offset of the codes before it.
    std::vector<size_t> offsets(count);
    for (size_t i = 0, offset = 0; i < count; offset += boundaries[i++].count) offsets[i] = offset;
    parallelRanges(count, kParallelPackBoundaries / 4, [&](size_t begin, size_t end) {
        pack(begin, end, block->codeArea() + offsets[begin]);
    });
    return block;
}

CodeMeasures measureCodes(CvPoint start, const unsigned char* codes, size_t count) {
    // Points p0 .. p(n-1), relative to p0: the last code only closes the loop. With p0 at the
    // origin the shoelace term of the closing edge vanishes, and the sum of the others equals
    // OpenCV's sum over the absolute points exactly (all integers below 2^53).
    int64_t x = 0, y = 0, twiceArea = 0;
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    size_t diagonal = 0;
    const size_t steps = count > 0 ? count - 1 : 0;
    for (size_t i = 0; i < steps; ++i) {
        const int code = codes[i];
        const int dx = kCodeDx[code], dy = kCodeDy[code];
        twiceArea += (2 * x + dx) * dy;
        x += dx;
        y += dy;
        diagonal += static_cast<size_t>(code & 1);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // The form (2x + dx) dy sums to the shoelace sum of the closed polygon less x * y of the
    // last point (the closing edge's share).
    twiceArea -= x * y;

    CodeMeasures m;
    m.area = std::fabs(static_cast<double>(twiceArea) * 0.5);
    // OpenCV's closed arc length adds float lengths, each a multiple of 2^-23 of at most 2^30
    // in total here, so its double sum is exact in any order: axis steps count 1, diagonal steps
    // the float square root of 2, and the closing edge its float length.
    if (count > 1) {
        const CvPoint last = cvPoint(start.x + static_cast<int>(x), start.y + static_cast<int>(y));
        const float cx = static_cast<float>(start.x) - static_cast<float>(last.x);
        const float cy = static_cast<float>(start.y) - static_cast<float>(last.y);
        const float closing = std::sqrt(cx * cx + cy * cy);
        const double axis = static_cast<double>(steps - diagonal);
        m.perimeter = axis + static_cast<double>(diagonal) * static_cast<double>(std::sqrt(2.0f));
        m.perimeter += static_cast<double>(closing);
    } else {
        m.perimeter = 0.0;
    }
    m.exact = count < kMaxMeasuredCodes && isExact(int64_t(start.x) + minX) &&
              isExact(int64_t(start.x) + maxX) && isExact(int64_t(start.y) + minY) &&
              isExact(int64_t(start.y) + maxY);
    m.minX = start.x + static_cast<int>(minX);
    m.maxX = start.x + static_cast<int>(maxX);
    m.minY = start.y + static_cast<int>(minY);
    m.maxY = start.y + static_cast<int>(maxY);
    return m;
}

void decodePoints(CvPoint start, const unsigned char* codes, size_t count, CvPoint* points) {
    if (count == 0) return;
    CvPoint p = start;
    points[0] = p;
    for (size_t i = 0; i + 1 < count; ++i) {
        p.x += kCodeDx[codes[i]];
        p.y += kCodeDy[codes[i]];
        points[i + 1] = p;
    }
}

bool codesValid(const unsigned char* codes, size_t count) {
    unsigned char any = 0;
    for (size_t i = 0; i < count; ++i) any |= codes[i];
    return (any & ~7u) == 0;
}

}  // namespace detail
}  // namespace tqcv
