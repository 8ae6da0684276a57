// Private records behind CBlob and CBlobContour: a blob's block (its contours' codes, records
// and rarely used caches), the record each contour shares with its member-wise copies, and the
// one pass over chain codes that gives area, perimeter and extremes.
#ifndef TQCV_BLOB_BLOB_DATA_HPP
#define TQCV_BLOB_BLOB_DATA_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/core_c.h>

#include <tqcvtools/blob.hpp>

#include "image/ipl_handles.hpp"

namespace tqcv {
namespace detail {

constexpr double kNotComputed = -1.0;

// Column and row offsets of the eight chain-code directions, y growing downwards.
constexpr int kCodeDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kCodeDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Start direction of a tracing: an outer boundary runs counter-clockwise, a hole clockwise.
// Each starts just past the neighbour the walk is taken to come from: the background pixel
// above a blob's first pixel, or the hole's first pixel below the pixel the hole is walked
// from. A walk of 4-connected pixels tries the four even directions only, from the next even
// direction past it.
constexpr int kExternalStart = 3;
constexpr int kInternalStart = 7;
constexpr int kExternalStart4 = 4;
constexpr int kInternalStart4 = 0;

// CBlobContour::m_state.
enum ContourState : int {
    kNoChain = 0,     // no chain codes at all (default-constructed or reset); m_data may keep
                      // the record for its cached measures
    kChain = 1,       // m_data is the record; the contour has codes (possibly none)
    kOwnerEmpty = 2,  // m_owner: a blob's outer contour without codes, no record made yet
};

// CBlob::m_flags.
constexpr unsigned int kBlobHasStorage = 1u;           // GetStorage makes and gives one
constexpr unsigned int kBlobExternPerimeterZero = 2u;  // the extern perimeter cache holds 0
constexpr unsigned int kBlobEllipseZero = 4u;          // the ellipse cache holds all zeros
constexpr unsigned int kBlobZeroCaches = kBlobExternPerimeterZero | kBlobEllipseZero;
// The outer contour was copied from one without a chain (a default-constructed blob): its start
// point names no pixel, so a blob without codes has no point rather than its start.
constexpr unsigned int kBlobStartless = 8u;
// Pixel, shape or grey measures taken while the blob was one point (or none) and had no block
// to keep them in: like the zero caches, they stay those of that point (blob_measures.hpp).
constexpr unsigned int kBlobPixelsOfPoint = 16u;
constexpr unsigned int kBlobShapeOfPoint = 32u;
constexpr unsigned int kBlobGreyOfPoint = 64u;
constexpr unsigned int kBlobKeptFlags =
    kBlobZeroCaches | kBlobPixelsOfPoint | kBlobShapeOfPoint | kBlobGreyOfPoint;

struct BlobData;
struct MeasureCache;

// One contour's codes, sequences and cached measures. A packed record (chain == null) reads its
// codes from `codes`; once a chain sequence is made, the sequence holds the codes and the record
// behaves as a contour always did: points from the sequence, measures from the points.
struct ContourData {
    double area;  // cached measures, kNotComputed until computed
    double perimeter;
    CvMoments* moments;          // cached moments, in the storage; never changed once set
    CvSeq* chain;                // the chain codes as a sequence, once one exists
    CvSeq* points;               // the points as a sequence, once asked for
    BlobData* block;             // the block of a packed record (its storage takes the sequences)
    CvMemStorage* storage;       // otherwise: where the sequences are made (may be null)
    const unsigned char* codes;  // packed codes
    uint32_t count;              // number of packed codes
    int minX, minY, maxX, maxY;  // extremes of the points, once `measured`
    bool measured;               // area, perimeter and extremes computed from the packed codes
    bool valid;                  // every packed code is 0..7
    bool startless;              // copied from a contour without a chain: the start is no pixel

    // The points stand still from the first measure on, as if they had been made then.
    bool pointsFixed() const { return measured || moments != nullptr || points != nullptr; }
    // The one-pass measures apply: codes still packed, all valid, sums exact in doubles.
    bool packedMeasurable() const;

    void initPacked(BlobData* owner, const unsigned char* packed, uint32_t n, bool allValid);
    void initSequence(CvMemStorage* parent);
    // Where this record's sequences are made; a packed record's block makes its storage now.
    CvMemStorage* sequenceStorage();
};

// A blob's block: one allocation holding the rarely used blob caches, the storage pointer,
// `contourCount` records (0 the outer boundary, then the holes in order) and their codes.
struct BlobData {
    CvMemStorage* storage;   // made on first demand, released with the block
    MeasureCache* measures;  // pixel, shape and grey measures (blob_measures.hpp); on demand
    double externPerimeter;  // kNotComputed until computed
    CvBox2D ellipse;         // size.width kNotComputed until computed
    uint32_t contourCount;
    bool mapped;       // the block is mapped memory, not the heap's
    size_t codeBytes;  // room for packed codes after the records

    ContourData* contour(size_t i) { return reinterpret_cast<ContourData*>(this + 1) + i; }
    unsigned char* codeArea() { return reinterpret_cast<unsigned char*>(contour(contourCount)); }
    bool holds(const ContourData* record) const;

    // Throws std::bad_alloc; the records are left for the caller to initialise.
    static BlobData* create(size_t contours, size_t codeBytes);
    static void destroy(BlobData* block);
    CvMemStorage* ensureStorage();
};

// Area, perimeter and extremes of a closed boundary from its codes, exactly as OpenCV's
// contour area, closed arc length and a min/max over the points decoded from those codes.
struct CodeMeasures {
    double area;
    double perimeter;
    int minX, minY, maxX, maxY;
    bool exact;  // false when coordinates or the count are too large for the exact sums
};
CodeMeasures measureCodes(CvPoint start, const unsigned char* codes, size_t count);
// Largest code count for which measureCodes is exact (every partial sum stays exact).
constexpr size_t kMaxMeasuredCodes = size_t(1) << 28;

// The points of a boundary decoded from its codes: start, then one point after each code but
// the last (the last code closes the loop), as the chain decoder gives them.
void decodePoints(CvPoint start, const unsigned char* codes, size_t count, CvPoint* points);

// Whether every code is 0..7.
bool codesValid(const unsigned char* codes, size_t count);

// The flags of a point sequence made from a chain, as the chain decoder gives them.
constexpr int kPointSequenceFlags =
    (CV_SEQ_CHAIN_CONTOUR & ~CV_SEQ_ELTYPE_MASK) | CV_SEQ_ELTYPE_POINT;

// A border mask is read byte-wise through its row step; one whose rows cannot be reached that
// way counts as no mask, as an unusable image counts as none for the grey levels.
bool isUsableMask(const IplImage* mask);
// Whether a boundary point counts for the border measures: on the image border (left and right
// with xBorder, top and bottom with yBorder) or next to a zero pixel of the mask (usable or
// null), mask positions outside the mask counting as non-zero.
bool isBorderPoint(CvPoint p, CvSize imageSize, const IplImage* mask, bool xBorder, bool yBorder);

// The blob's pixels as a mask of its box (width + 1 by height + 1, the box's corner at its
// origin): the outer points drawn filled, each hole drawn filled in 0 and its boundary drawn
// again, as the grey-level measures read them. `outer` is the outer contour's points.
ImageHandle drawBlobMask(CBlob& blob, CvSeq* outer, const CvRect& box);

// Private access to blobs and contours for the labelling and for each other's sources.
struct BlobAccess {
    // The contour's record, or null; a blob's codeless outer contour gets none made here.
    static ContourData* record(const CBlobContour& contour);
    // The contour's record, made (in the owner's block) when the contour has none yet.
    static ContourData* ensureRecord(CBlobContour& contour);
    // The blob's block, made with an empty outer record when it has none.
    static BlobData* ensureBlock(CBlob& blob);
    static std::vector<CBlobContour>& holes(CBlob& blob) { return blob.m_internalContours; }
    static CvSize imageSize(const CBlob& blob) { return blob.m_originalImageSize; }
    static unsigned int& flags(CBlob& blob) { return blob.m_flags; }
    // Whether the contour's codes are as labelling or copying packed them (none, or valid ones
    // never handed out as a sequence).
    static bool codesPacked(const CBlobContour& contour) {
        if (contour.m_state == kOwnerEmpty) return true;
        if (contour.m_state != kChain) return false;
        const ContourData* r = contour.m_data;
        return r != nullptr && r->chain == nullptr && r->valid;
    }
    static bool hasBlock(const CBlob& blob) { return blob.m_data != nullptr; }
    // The blob's measure cache, made in its block; null for a blob without a block (one pixel,
    // or none), whose measures are quick to make again.
    static MeasureCache* measureCache(CBlob& blob);
    // Whether the contour's record and sequences go with the blob's block.
    static bool ownedBy(const CBlobContour& contour, const CBlob& blob);

    // The contour's codes appended to `out`; OpenCV's errors for a damaged sequence.
    static void appendCodes(const CBlobContour& contour, std::vector<unsigned char>& out);
    // The contour's points' extremes folded into the four values; false without points.
    static bool extremes(CBlobContour& contour, int& minX, int& minY, int& maxX, int& maxY);
    // Measures the contour's own area, which makes its points stand still from here on as any
    // first measure does (packed codes: measured in one pass; a chain: points made).
    static void fixPoints(CBlobContour& contour) { (void)contour.GetArea(); }
    // A contour with a chain but no codes has one point, its start, unless its start names no
    // pixel (kBlobStartless, ContourData::startless). True with the point for such a contour.
    static bool singlePoint(const CBlobContour& contour, CvPoint& point);

    // A one-point sequence on the stack, so that a blob of one pixel is measured and drawn by
    // the functions that take sequences without making a storage for it.
    struct PointHeader {
        CvContour header;
        CvSeqBlock block;
        CvPoint point;
        CvSeq* make(CvPoint p);
    };
    // The outer contour's points: its sequence, the one point in `single`, or null.
    static CvSeq* outerPoints(CBlob& blob, PointHeader& single);

    // A boundary to pack into a block: its start and its codes.
    struct Boundary {
        CvPoint start;
        const unsigned char* codes;
        uint32_t count;
        bool valid;      // every code is 0..7
        bool startless;  // the contour had no chain: its start point names no pixel
    };
    // The contour's current codes: packed ones in place, a sequence's copied into `scratch`.
    static Boundary boundaryOf(const CBlobContour& contour,
                               std::vector<std::vector<unsigned char>>& scratch);
    // A block with one packed record per boundary (the outer one first); throws bad_alloc.
    static BlobData* packBlock(const Boundary* boundaries, size_t count, size_t codeBytes);
    // Points a contour at a record, without the deep copy of assignment.
    static void link(CBlobContour& contour, ContourData* record, CvPoint start);
    static CBlobContour contourOf(ContourData* record, CvPoint start);
    static void makeOwnerEmpty(CBlob& blob, CvPoint start);
    // From this many boundaries on, a blob is packed on the library's threads.
    static constexpr size_t kParallelPackBoundaries = size_t(1) << 14;
    // A labelled blob with its boundaries (the outer one first): one allocation when it has no
    // codes, two with codes, three with holes.
    static CBlob* makeBlob(unsigned int id, CvSize imageSize, const Boundary* boundaries,
                           size_t count, size_t codeBytes);
};

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_BLOB_DATA_HPP
