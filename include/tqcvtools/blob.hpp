// Blob analysis: labelling of 8-connected regions into blobs with chain-code contours,
// blob measures, blob sets with filtering and ranking, feature operators and a text report.
//
//   CBlobResult blobs(grey, nullptr, 0);  // the regions of pixels that are not 0
//   blobs.Filter(blobs, FilterInclude, CBlobGetArea(), ConditionGreater, 100);
//   CBlob largest;
//   blobs.GetNthBlob(CBlobGetArea(), 0, largest);
//   const std::string report = tqcv::blobReportText(blobs);  // PrintBlobs' bytes
//
//   cv::Mat labels(grey->height, grey->width, CV_32S);  // the same blobs as a label image
//   tqcv::BlobLabels stats;                              // and their pixel statistics
//   tqcv::labelImage(grey, nullptr, 0, labels.ptr<std::int32_t>(), labels.step, &stats);
#ifndef TQCV_INCLUDE_TQCVTOOLS_BLOB_HPP
#define TQCV_INCLUDE_TQCVTOOLS_BLOB_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/export.hpp>

class CBlob;

namespace tqcv {
namespace detail {
struct BlobAccess;
struct BlobData;
struct ContourData;
}  // namespace detail
}  // namespace tqcv

/// One closed boundary of a blob: a start point and 8-direction chain codes (0 right,
/// 1 upper right, 2 above, 3 upper left, 4 left, 5 lower left, 6 below, 7 lower right; y grows
/// downwards). Points and measures are made from the codes on first demand and kept.
/// A contour owns nothing: its sequences live in a storage that belongs to its blob.
class TQCV_EXPORTS CBlobContour {
    friend class CBlob;
    friend struct tqcv::detail::BlobAccess;
    TQCV_TEST_ACCESS(CBlobTestAccess);  // the codes and start point as labelling made them

public:
    CBlobContour();
    CBlobContour(CvPoint startPoint, CvMemStorage* storage);
    /// Default state, then assignment from the source when it is not null.
    CBlobContour(CBlobContour* source);
    /// Member-wise: the copy shares the original's codes, sequences and cached measures.
    CBlobContour(const CBlobContour& source) = default;
    /// Forgets the sequence pointers; releases nothing.
    ~CBlobContour();
    /// Deep copy of the sequences into the source's storage, which this contour adopts.
    CBlobContour& operator=(const CBlobContour& source);

    void AddChainCode(unsigned char code);
    CvSeq* GetChainCode();
    /// The boundary's points (made on first call), or null for an empty contour.
    CvSeq* GetContourPoints();
    bool IsEmpty();

protected:
    CvPoint GetStartPoint() const;
    double GetArea();
    double GetPerimeter();
    double GetMoment(int p, int q);
    void ResetChainCode();

private:
    // The codes, their sequences and the cached measures live in a record that member-wise
    // copies share: in the blob's own block for a labelled or copied blob, in the given storage
    // for a contour made with the public constructor. A blob's outer contour that has no codes
    // and no record yet points at its blob instead, which makes the record when it is needed.
    union {
        tqcv::detail::ContourData* m_data;
        CBlob* m_owner;
    };
    CvPoint m_startPoint;  // boundary pixel where the codes begin
    int m_state;           // what the union holds and whether there is a chain (blob_data.hpp)
};

/// One connected region: its outer boundary, its holes, a storage of its own and a few
/// cached measures. Copies are deep and share nothing with their source.
class TQCV_EXPORTS CBlob {
    friend struct tqcv::detail::BlobAccess;
    TQCV_TEST_ACCESS(CBlobTestAccess);  // the hole contours as labelling made them

public:
    CBlob();
    CBlob(unsigned int id, CvPoint startPoint, CvSize originalImageSize);
    CBlob(const CBlob& source);
    /// Deep copy; a null pointer gives the default-constructed state.
    CBlob(const CBlob* source);
    ~CBlob();
    CBlob& operator=(const CBlob& source);

    /// Appends a member-wise copy of the contour to the hole list.
    void AddInternalContour(const CBlobContour& newContour);
    CBlobContour* GetExternalContour();
    /// The number of holes, and hole i's contour in the order labelling traced them (owned by
    /// the blob, valid while the blob lives unchanged); null when i is out of range.
    int GetNumInternalContours() const;
    CBlobContour* GetInternalContour(int index);
    CvMemStorage* GetStorage();
    unsigned int GetID();
    /// True when the external contour has no chain-code sequence at all.
    bool IsEmpty();

    double Area();
    double Perimeter();
    double Moment(int p, int q);
    /// Length of the outer boundary along the image border (per flag) or zero mask pixels.
    /// The first call decides the value for the blob's life. A mask without pixel data, with
    /// a header of another size or with a row step below its width counts as no mask.
    double ExternPerimeter(IplImage* mask, bool xBorder, bool yBorder);
    int Exterior(IplImage* mask, bool xBorder, bool yBorder);
    double Mean(IplImage* image);
    double StdDev(IplImage* image);
    CvRect GetBoundingBox();
    double MinX();
    double MinY();
    double MaxX();
    double MaxY();
    CvBox2D GetEllipse();
    /// Hull points in the blob's storage (the caller may clear, never release), or null.
    CvSeq* GetConvexHull();
    /// Draws the outer boundary filled; the two offsets have no effect.
    void FillBlob(IplImage* image, CvScalar color, int offsetX = 0, int offsetY = 0);
    /// Appends the other blob's outer chain codes to this blob's outer contour.
    void JoinBlob(CBlob* blob);

private:
    void ClearContours();

    // A blob is one allocation when it has no codes; otherwise its codes, its contour records,
    // its rarely used caches and its storage live in one block of its own (m_data), made by
    // labelling or copying, or on first demand (blob_data.hpp).
    CBlobContour m_externalContour;
    std::vector<CBlobContour> m_internalContours;
    tqcv::detail::BlobData* m_data;  // owned; null until needed
    CvRect m_boundingBox;            // width -1 until computed
    CvSize m_originalImageSize;
    unsigned int m_id;
    unsigned int m_flags;  // has a storage (made on demand); caches known to be 0 (blob_data.hpp)
};

/// The blob list filled by labelling and held by a blob set; the list's owner deletes them.
typedef std::vector<CBlob*> Blob_vector;

/// Labels the 8-connected regions of an 8-bit single-channel image whose pixels differ from
/// the background value (and whose mask byte, when a mask is given, is not 0). Appends one
/// new blob per region to the list, which must be empty. False when the input is rejected:
/// a null image or mask header, one of another header size, without pixel data, with a row
/// step below its width (or negative), not 8-bit single-channel, or a mask of another size.
TQCV_EXPORTS bool ComponentLabeling(IplImage* inputImage, IplImage* maskImage,
                                    unsigned char backgroundColor, Blob_vector& blobs);

namespace tqcv {

/// Pixel statistics of the blobs of a labelling, per blob in id order (index id - 1), each
/// equal bit for bit to the blob's feature of the same name in the feature table.
struct BlobLabels {
    std::vector<double> pixelCount;  ///< pixel_count
    std::vector<double> centroidX;   ///< centroid_x
    std::vector<double> centroidY;   ///< centroid_y
    std::vector<double> minX;        ///< min_x
    std::vector<double> minY;        ///< min_y
    std::vector<double> maxX;        ///< max_x
    std::vector<double> maxY;        ///< max_y
    std::vector<double> firstX;      ///< min_x_at_min_y: with min_y, the blob's first pixel
};

/// How the labelling calls that take it join pixels into blobs. The default is what every
/// other labelling call does.
struct LabelOptions {
    /// 8: a blob's pixels join with their eight neighbours and a hole's with their four; 4: a
    /// blob's with four and a hole's with eight (a 4-connected blob's boundaries then step in
    /// the four even chain-code directions only). Any other value is refused.
    int connectivity = 8;
    /// Each blob takes the pixels of its holes as its own, and blobs inside them are part of
    /// it: the labelling of the foreground with its holes filled. The labelled pixels are then
    /// the image's blob pixels and the holes' pixels, whatever their grey values or mask.
    bool fillHoles = false;
    /// Touching particles are cut apart before labelling, by a watershed of each foreground
    /// pixel's distance to the background seeded from its maxima (a binary watershed): convex
    /// particles that touch are cut along one-pixel lines, a single particle whose distance
    /// ridge dips by less than half a pixel is not. After holes are filled, when they are.
    bool split = false;
};

/// Labels an image as ComponentLabeling does, joined as `options` says, and appends the blobs
/// to the list. False, with the list untouched, when ComponentLabeling would refuse the input,
/// the options are not valid or the working memory cannot be had.
TQCV_EXPORTS bool labelComponents(IplImage* image, IplImage* mask, unsigned char background,
                                  const LabelOptions& options, Blob_vector& blobs);

/// Labels a window of a larger image, as ComponentLabeling labels the window alone, and gives
/// each blob in the larger image's place: its start points moved by `origin` (the window's
/// top-left pixel in the larger image) and the larger image's size as its image size. A blob
/// that lies wholly inside the window (touches no window edge that is not an edge of the larger
/// image) is then the larger image's own blob, every measure bit for bit; blobs the window's
/// edges cut are cut there. False when ComponentLabeling would refuse the window or mask, or
/// the window does not lie inside the larger image.
TQCV_EXPORTS bool labelWindow(IplImage* window, IplImage* mask, unsigned char background,
                              CvPoint origin, CvSize imageSize, Blob_vector& blobs);
/// The same, joined as `options` says.
TQCV_EXPORTS bool labelWindow(IplImage* window, IplImage* mask, unsigned char background,
                              CvPoint origin, CvSize imageSize, const LabelOptions& options,
                              Blob_vector& blobs);

/// The labelling of ComponentLabeling (the same input, checks and blobs) as a label image and
/// pixel statistics, without boundaries: what OpenCV's connectedComponentsWithStats gives,
/// numbered as a blob set numbers its blobs. `labels`, when not null, gets one row of
/// `image->width` 32-bit labels every `labelStep` bytes: 0 off the blobs, a blob's id on its
/// pixels. `stats`, when not null, gets every blob's statistics. Runs on the library's threads
/// (setNumThreads). False, with nothing written, when the input is rejected or the working
/// memory (a byte per pixel and 16 per run of blob pixels in a row) cannot be had.
TQCV_EXPORTS bool labelImage(IplImage* image, IplImage* mask, unsigned char background,
                             std::int32_t* labels, std::size_t labelStep, BlobLabels* stats);
/// The same, joined as `options` says.
TQCV_EXPORTS bool labelImage(IplImage* image, IplImage* mask, unsigned char background,
                             std::int32_t* labels, std::size_t labelStep, BlobLabels* stats,
                             const LabelOptions& options);

}  // namespace tqcv

/// Labelling works on planes of 5 bytes per pixel (1 written in full, 4 written only along the
/// boundaries it traces), padded by one pixel on every side. Each thread keeps its planes
/// between calls while they total at most 128 MiB (an image of about 5000 by 5000 pixels), and
/// its code buffers up to 32 MiB each, so that the next call needs no fresh memory; a larger
/// image gets planes for the call only. Labelling on several threads (setNumThreads; images of
/// a million pixels and more) needs the 1-byte plane and 16 bytes per run of blob pixels in a
/// row, kept alike. This frees what the calling thread keeps; the thread's end frees it too.
TQCV_EXPORTS void ReleaseLabelingWorkspace();

/// Traces one closed boundary from the start pixel, labels its pixels and appends its chain
/// codes to the contour.
TQCV_EXPORTS void contourTracing(IplImage* image, IplImage* mask, CvPoint contourStart,
                                 unsigned int* labels, bool* visitedPoints, unsigned int label,
                                 bool internalContour, unsigned char backgroundColor,
                                 CBlobContour* currentBlobContour);

/// The next boundary pixel around P, trying directions from initialMovement upwards; P itself
/// (and movement -1) when P has no foreground neighbour.
TQCV_EXPORTS CvPoint tracer(IplImage* image, IplImage* mask, CvPoint P, bool* visitedPoints,
                            short initialMovement, unsigned char backgroundColor, short& movement);

// ---- Blob sets, feature operators, filtering and the report ------------------------------

class COperadorBlob;

/// Filter actions: copy the blobs whose value meets the condition, or those whose value does not.
constexpr int FilterInclude = 1;
constexpr int FilterExclude = 2;

/// Filter conditions on a blob's value v with the limits low and high. Conditions 3 to 8 read
/// only the low limit; every comparison is exact, and a NaN value meets ConditionNotEqual only.
constexpr int ConditionEqual = 3;           ///< v == low
constexpr int ConditionNotEqual = 4;        ///< v != low
constexpr int ConditionGreater = 5;         ///< v > low
constexpr int ConditionLess = 6;            ///< v < low
constexpr int ConditionGreaterOrEqual = 7;  ///< v >= low
constexpr int ConditionLessOrEqual = 8;     ///< v <= low
constexpr int ConditionInside = 9;          ///< low <= v && v <= high
constexpr int ConditionOutside = 10;        ///< v < low || v > high

namespace tqcv {
/// Whether the value meets the condition with the limits, as CBlobResult::Filter tests it;
/// false for a code that is no condition.
TQCV_EXPORTS bool conditionHolds(int condition, double value, double low, double high);
}  // namespace tqcv

/// Codes a blob set throws, as a plain int.
constexpr int BlobIndexOutOfRange = 1000;  ///< an index is negative or not below GetNumBlobs()
constexpr int LabellingFailed = 1001;      ///< labelling rejected the image or the mask

/// A set of blobs. It owns every blob it holds, and every way of putting a blob into a set
/// stores a new copy: no blob is ever shared between sets or taken over from the caller.
/// Misuse is reported by throwing BlobIndexOutOfRange or LabellingFailed as an int.
class TQCV_EXPORTS CBlobResult {
public:
    CBlobResult();
    /// Labels the image (see ComponentLabeling); one blob per region, in labelling order.
    /// Throws LabellingFailed when the image or the mask is rejected.
    CBlobResult(IplImage* source, IplImage* mask, unsigned char backgroundColor);
    /// Labels as above, joining pixels as `options` says (tqcv::LabelOptions); raises
    /// LabellingFailed as above, and for options that are not valid.
    CBlobResult(IplImage* source, IplImage* mask, unsigned char backgroundColor,
                const tqcv::LabelOptions& options);
    CBlobResult(const CBlobResult& source);
    virtual ~CBlobResult();
    /// Deep copy. When an allocation fails part-way this set keeps its former blobs.
    CBlobResult& operator=(const CBlobResult& source);
    /// Join: copies of this set's blobs in order, then copies of the other set's blobs in
    /// reverse order (L0, L1 + R0, R1, R2 gives L0, L1, R2, R1, R0). Neither operand changes.
    CBlobResult operator+(const CBlobResult& source) const;

    /// Appends a copy of the blob; a null pointer is ignored. The caller keeps its blob.
    void AddBlob(CBlob* blob);
    /// Destroys every blob; the list keeps its storage for reuse.
    void ClearBlobs();
    /// The set's own blob (still owned by the set). Throws BlobIndexOutOfRange.
    CBlob* GetBlob(int indexBlob);
    /// A copy of the blob at that index. Throws BlobIndexOutOfRange.
    CBlob GetBlob(int indexBlob) const;
    int GetNumBlobs() const;

    /// The evaluator applied to every blob, in list order. An empty set never touches it.
    std::vector<double> GetSTLResult(COperadorBlob* evaluator) const;
    /// The evaluator applied to one blob. Throws BlobIndexOutOfRange before evaluating.
    double GetNumber(int indexBlob, COperadorBlob* evaluator) const;

    /// Appends to dst a copy of every blob that the action and condition select, in list order.
    /// When dst is this set, its former blobs are then deleted, so that it holds exactly the
    /// selected copies. A null evaluator, or an action or condition outside the constants
    /// above, selects nothing.
    void Filter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator, int condition,
                double lowLimit, double highLimit = 0.0);
    /// As above but only appends: even with dst being this set no blob is removed.
    void Filter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator, int condition,
                double lowLimit, double highLimit = 0.0) const;

    /// Assigns to dst a copy of the blob holding rank nBlob of the feature, rank 0 being the
    /// largest value. Among equal values the first blob in list order wins; NaN values rank
    /// after all others, and a rank that falls on a NaN leaves dst unchanged. A rank outside
    /// 0 .. GetNumBlobs() - 1 makes dst an empty, default-constructed blob.
    void GetNthBlob(COperadorBlob* evaluator, int nBlob, CBlob& dst) const;

    /// Writes one line per blob, in list order, to the named file (replacing it):
    /// "blob %d ->\t a=%7.0f\t p=%8.2f (%8.2f extern)\t pconvex=%8.2f\t ext=%.0f\t m=%7.2f\t
    /// c=%3.2f\t l=%8.2f\n" with the position, area, perimeter, extern perimeter, hull perimeter,
    /// exterior, compactness, length and, in the last field "l=", the breadth (CBlobGetBreadth).
    /// The border measures use no mask and no border flags. Every feature is measured before
    /// the file is opened; a file that cannot be opened is not written and nothing is reported.
    void PrintBlobs(char* fileName) const;

private:
    [[noreturn]] void RaiseError(int errorCode) const;
    void DoFilter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator, int condition,
                  double lowLimit, double highLimit) const;

    Blob_vector m_blobs;
};

/// A feature of a blob as a function object. Pass an operator (also a temporary) wherever a
/// blob set takes a COperadorBlob*; a host may derive operators of its own.
class TQCV_EXPORTS COperadorBlob {
public:
    COperadorBlob();
    COperadorBlob(const COperadorBlob& source);
    /// Copies nothing: the base has no data.
    COperadorBlob& operator=(const COperadorBlob& source);
    virtual ~COperadorBlob();
    /// Measures the blob; this may fill the blob's caches and allocate in its storage.
    virtual double operator()(CBlob& blob) = 0;
    /// The operator's class name.
    virtual const char* GetNom() = 0;
    /// The object's own address.
    operator COperadorBlob*();
};

// The operations every feature operator class has; GetNom() returns the class name.
#define TQCV_BLOB_OPERATOR_MEMBERS(Name)     \
public:                                      \
    Name();                                  \
    Name(const Name& source);                \
    Name& operator=(const Name& source);     \
    ~Name() override;                        \
    double operator()(CBlob& blob) override; \
    const char* GetNom() override;

// A feature operator class without parameters.
#define TQCV_BLOB_OPERATOR(Name)                     \
    class TQCV_EXPORTS Name : public COperadorBlob { \
        TQCV_BLOB_OPERATOR_MEMBERS(Name)             \
    };

// A feature operator that measures the outer boundary along zero mask pixels (mask may be
// null, not owned) and, per flag, along the image border. A blob keeps the value of its first
// such measurement, whatever mask and flags later operators hold.
#define TQCV_BLOB_BORDER_OPERATOR(Name)                   \
    class TQCV_EXPORTS Name : public COperadorBlob {      \
        TQCV_BLOB_OPERATOR_MEMBERS(Name)                  \
        Name(IplImage* mask, bool xBorder, bool yBorder); \
                                                          \
    private:                                              \
        IplImage* m_mask = nullptr;                       \
        bool m_xBorder = false;                           \
        bool m_yBorder = false;                           \
    };

// A feature operator that measures grey levels of an image (may be null, not owned).
#define TQCV_BLOB_IMAGE_OPERATOR(Name)               \
    class TQCV_EXPORTS Name : public COperadorBlob { \
        TQCV_BLOB_OPERATOR_MEMBERS(Name)             \
        Name(IplImage* image);                       \
                                                     \
    private:                                         \
        IplImage* m_image = nullptr;                 \
    };

// In the notes below A is Area(), P is Perimeter(), box is GetBoundingBox() and the ellipse is
// GetEllipse(); the rectangle model has the sides L = (P + sqrt(max(P*P - 16*A, 0))) / 4 and
// B = A / L (features 0 when L <= 0).

TQCV_BLOB_OPERATOR(CBlobGetID)               ///< identifier
TQCV_BLOB_OPERATOR(CBlobGetArea)             ///< A
TQCV_BLOB_OPERATOR(CBlobGetPerimeter)        ///< P
TQCV_BLOB_OPERATOR(CBlobGetCompactness)      ///< P*P / (4*pi*A); 0 when A == 0
TQCV_BLOB_OPERATOR(CBlobGetLength)           ///< larger side of the rectangle model
TQCV_BLOB_OPERATOR(CBlobGetBreadth)          ///< smaller side of the rectangle model
TQCV_BLOB_OPERATOR(CBlobGetElongation)       ///< larger side / smaller side of the rectangle model
TQCV_BLOB_OPERATOR(CBlobGetRoughness)        ///< P / hull perimeter; 0 without hull perimeter
TQCV_BLOB_OPERATOR(CBlobGetAreaElipseRatio)  ///< ellipse area / A; 0 when A == 0
TQCV_BLOB_OPERATOR(CBlobGetAxisRatio)        ///< minor / major axis; 0 when the major is 0
TQCV_BLOB_OPERATOR(CBlobGetMajorAxisLength)  ///< ellipse width
TQCV_BLOB_OPERATOR(CBlobGetMinorAxisLength)  ///< ellipse height
TQCV_BLOB_OPERATOR(CBlobGetOrientation)      ///< ellipse angle in degrees
TQCV_BLOB_OPERATOR(CBlobGetOrientationCos)   ///< |cos(ellipse angle)|
TQCV_BLOB_OPERATOR(CBlobGetMinX)             ///< box x
TQCV_BLOB_OPERATOR(CBlobGetMinY)             ///< box y
TQCV_BLOB_OPERATOR(CBlobGetMaxX)             ///< box x + width
TQCV_BLOB_OPERATOR(CBlobGetMaxY)             ///< box y + height
TQCV_BLOB_OPERATOR(CBlobGetDiffX)            ///< box width
TQCV_BLOB_OPERATOR(CBlobGetDiffY)            ///< box height
TQCV_BLOB_OPERATOR(CBlobGetXCenter)          ///< middle of MinX and MaxX
TQCV_BLOB_OPERATOR(CBlobGetYCenter)          ///< middle of MinY and MaxY
/// Extreme points of the outer boundary: the smallest x on the top row, the smallest y on the
/// rightmost column, the largest x on the bottom row, the largest y on the leftmost column.
/// Without points they return their start values, 2147483647 or -2147483648.
TQCV_BLOB_OPERATOR(CBlobGetMinXatMinY)
TQCV_BLOB_OPERATOR(CBlobGetMinYatMaxX)
TQCV_BLOB_OPERATOR(CBlobGetMaxXatMaxY)
TQCV_BLOB_OPERATOR(CBlobGetMaxYatMinX)
/// Area and closed length of the convex hull (0 without hull); the hull is cleared afterwards.
TQCV_BLOB_OPERATOR(CBlobGetHullArea)
TQCV_BLOB_OPERATOR(CBlobGetHullPerimeter)

TQCV_BLOB_BORDER_OPERATOR(CBlobGetExternPerimeter)  ///< ExternPerimeter(mask, flags)
/// External perimeter / P, or the external perimeter itself when P == 0.
TQCV_BLOB_BORDER_OPERATOR(CBlobGetExternPerimeterRatio)
/// External perimeter / hull perimeter, or the external perimeter itself without hull perimeter.
TQCV_BLOB_BORDER_OPERATOR(CBlobGetExternHullPerimeterRatio)
TQCV_BLOB_BORDER_OPERATOR(CBlobGetExterior)  ///< Exterior(mask, flags) as 1.0 or 0.0

TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMean)    ///< Mean(image)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetStdDev)  ///< StdDev(image)

/// Moment(p, q), p and q from 0 to 3; by default Moment(0, 0).
class TQCV_EXPORTS CBlobGetMoment : public COperadorBlob {
    TQCV_BLOB_OPERATOR_MEMBERS(CBlobGetMoment)
    CBlobGetMoment(int p, int q);

private:
    int m_p = 0;
    int m_q = 0;
};

/// Distance of the box centre (CBlobGetXCenter, CBlobGetYCenter) from the point; (0, 0) by
/// default.
class TQCV_EXPORTS CBlobGetDistanceFromPoint : public COperadorBlob {
    TQCV_BLOB_OPERATOR_MEMBERS(CBlobGetDistanceFromPoint)
    CBlobGetDistanceFromPoint(double x, double y);

private:
    double m_x = 0.0;
    double m_y = 0.0;
};

/// 1.0 when the point lies inside or on the outer boundary (holes are not tested), else 0.0;
/// 0 for a blob without points. The point is (0, 0) by default.
class TQCV_EXPORTS CBlobGetXYInside : public COperadorBlob {
    TQCV_BLOB_OPERATOR_MEMBERS(CBlobGetXYInside)
    CBlobGetXYInside(CvPoint2D32f point);

private:
    CvPoint2D32f m_point = cvPoint2D32f(0.0, 0.0);
};

// ---- Measures of the blob's pixels, shape and grey levels ----------------------------------
//
// The pixels of a blob. In each row, the blob's pixels run from a boundary pixel whose left
// neighbour lies outside the blob (outside its outer boundary, or in a hole) to the next one
// whose right neighbour does; the chain codes tell which neighbours the tracing found outside,
// so the runs come from the codes alone, without the image. For every labelled blob and its
// copies these are exactly the pixels of the region: holes, and other blobs inside them, are
// not the blob's. When a contour's codes are no closed boundary (the walk of all but the last
// code does not return to the start, or the last code is not the first; codes added by hand or
// joined) or the ends of a row do not pair up, the pixels are those that Mean measures: the
// outer points drawn filled less each hole drawn filled, with the holes' boundaries drawn back.
// A blob without codes is its start pixel; a default-constructed one has no pixels.
//
// "Filled" counts the pixels inside the outer boundary alone, holes and what lies in them
// included. Pixel counts, the centroid and the moments below are of the pixels as unit points
// at their centres, computed once per blob (in one pass with the grey measures when those come
// first) and kept with the blob and its copies. A blob without pixels measures 0 throughout.
//
// Shape measures are of the outer boundary's pixel centres (the points the hull of
// CBlobGetHullArea is made from, not the pixel squares' corners): the largest and smallest
// caliper diameters (Feret) by rotating calipers on their convex hull, the smallest-area
// enclosing rectangle and the smallest enclosing circle. One pixel measures 0 throughout; a
// line has width 0. Angles are in degrees from 0 up to (not including) 180, counterclockwise
// from the x axis as the image is displayed (y upwards), so a rising diagonal has 45. Among
// equal diameters the one with the smallest angle is taken; among edges of the hull that give
// the same smallest width or rectangle area (as computed in long double), the first from the
// hull's top-left vertex counterclockwise.

TQCV_BLOB_OPERATOR(CBlobGetPixelCount)        ///< number of the blob's pixels, holes excluded
TQCV_BLOB_OPERATOR(CBlobGetFilledPixelCount)  ///< number of pixels inside the outer boundary
TQCV_BLOB_OPERATOR(CBlobGetHoleCount)         ///< GetNumInternalContours()
TQCV_BLOB_OPERATOR(CBlobGetEulerNumber)       ///< 1 - hole count (0 for a blob without pixels)
TQCV_BLOB_OPERATOR(CBlobGetHoleArea)          ///< filled pixel count - pixel count
TQCV_BLOB_OPERATOR(CBlobGetCentroidX)         ///< mean x of the pixels
TQCV_BLOB_OPERATOR(CBlobGetCentroidY)         ///< mean y of the pixels
/// 4 pi A / (P * P), limited to 1 as ImageJ limits it (for the polygon through the pixel
/// centres it stays below 1 anyway: a square gives pi / 4, large discs come close to 1); 0 when
/// P is 0.
TQCV_BLOB_OPERATOR(CBlobGetCircularity)
TQCV_BLOB_OPERATOR(CBlobGetSolidity)  ///< A / hull area (as CBlobGetHullArea); 0 without hull area
/// A / (box width * box height): the boundary polygon's share of its box; 0 when that is 0.
TQCV_BLOB_OPERATOR(CBlobGetExtent)
TQCV_BLOB_OPERATOR(CBlobGetEquivalentDiameter)  ///< sqrt(4 * pixel count / pi)
/// sqrt(1 - (minor / major)^2) of the ellipse (GetEllipse); 0 when the major axis is 0.
TQCV_BLOB_OPERATOR(CBlobGetEccentricity)
TQCV_BLOB_OPERATOR(CBlobGetFeretMax)       ///< largest distance between two boundary points
TQCV_BLOB_OPERATOR(CBlobGetFeretMaxAngle)  ///< direction from one end of it to the other
TQCV_BLOB_OPERATOR(CBlobGetFeretMin)       ///< smallest width between parallel support lines
TQCV_BLOB_OPERATOR(CBlobGetFeretMinAngle)  ///< direction across which that width is measured
/// Sides of the smallest-area rectangle around the boundary points: the longer side (width)
/// and the shorter one (height), and the direction of the longer side (when both are equal, of
/// the side that lies on an edge of the hull).
TQCV_BLOB_OPERATOR(CBlobGetMinRectWidth)
TQCV_BLOB_OPERATOR(CBlobGetMinRectHeight)
TQCV_BLOB_OPERATOR(CBlobGetMinRectAngle)
TQCV_BLOB_OPERATOR(CBlobGetMinCircleRadius)  ///< radius of the smallest enclosing circle
/// Central moments mu_pq = sum over the pixels of (x - cx)^p (y - cy)^q, (cx, cy) the centroid.
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment20)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment11)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment02)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment30)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment21)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment12)
TQCV_BLOB_OPERATOR(CBlobGetCentralMoment03)
/// Normalised central moments nu_pq = mu_pq / n^((p + q) / 2 + 1), n the pixel count.
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment20)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment11)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment02)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment30)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment21)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment12)
TQCV_BLOB_OPERATOR(CBlobGetNormalizedMoment03)
/// The seven invariants of Hu from the normalised central moments, as cv::HuMoments gives
/// them for the blob's pixel mask (x the column, y the row).
TQCV_BLOB_OPERATOR(CBlobGetHuMoment1)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment2)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment3)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment4)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment5)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment6)
TQCV_BLOB_OPERATOR(CBlobGetHuMoment7)

// Grey measures of the blob's pixels on a single-channel image of 8 or 16 bits (unsigned or
// signed), 32-bit integers or floats (NaN pixels are left out), read at the pixels' own
// coordinates whatever the image's region of interest. Pixels outside the image are left out
// too; CBlobGetGreyCount says how many were taken, and every grey measure is 0 when none was
// (also for a null or unusable image). The median of an even count is the mean of the two
// middle values. Every grey measure reads the image's pixels when it is taken: nothing of an
// image is kept with the blob.
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyMin)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyMax)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyMedian)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreySum)    ///< sum of the grey levels (integrated density)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyCount)  ///< number of pixels the grey measures were taken over
/// Centroid weighted by grey level, sum(g x) / sum(g); the pixel centroid when the grey levels
/// sum to 0.
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedCentroidX)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedCentroidY)

// ---- Region measures ----------------------------------------------------------------------
//
// The blob's pixels measured as scikit-image's regionprops measures a region, under its names
// (x the column, y the row; a moment matrix's entry i_j has the power i of the row and j of the
// column, as scikit-image indexes it). The moments, the box, the inertia tensor and its axes
// are of the pixels as unit points at their centres; the convex image holds the pixels whose
// centres lie inside or on the convex hull of the midpoints of the pixels' edges; the filled
// image adds the background from which no 8-connected path of background leads out of the
// box; the perimeter weighs the border pixels (those with a 4-neighbour outside) by their
// border neighbours; the Crofton perimeter counts the 2x2 windows of the pixels. The aspect
// ratio and roundness are ImageJ's, of the ellipse of the pixels taken as unit squares (their
// second moments plus 1/12) with the pixels' area. A blob without pixels measures 0.
TQCV_BLOB_OPERATOR(CBlobGetAreaBbox)
TQCV_BLOB_OPERATOR(CBlobGetAreaConvex)
TQCV_BLOB_OPERATOR(CBlobGetAreaFilled)
TQCV_BLOB_OPERATOR(CBlobGetAxisMajorLength)
TQCV_BLOB_OPERATOR(CBlobGetAxisMinorLength)
TQCV_BLOB_OPERATOR(CBlobGetCentroidLocalX)
TQCV_BLOB_OPERATOR(CBlobGetCentroidLocalY)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensor00)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensor01)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensor10)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensor11)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensorEigvals0)
TQCV_BLOB_OPERATOR(CBlobGetInertiaTensorEigvals1)
TQCV_BLOB_OPERATOR(CBlobGetPixelOrientation)
TQCV_BLOB_OPERATOR(CBlobGetPixelPerimeter)
TQCV_BLOB_OPERATOR(CBlobGetPerimeterCrofton)
TQCV_BLOB_OPERATOR(CBlobGetFeretDiameterMax)
TQCV_BLOB_OPERATOR(CBlobGetAspectRatio)
TQCV_BLOB_OPERATOR(CBlobGetRoundness)
/// Entries of the 4x4 moment matrices, only measured when asked for by name: raw moments in the
/// box's coordinates, central moments and normalised central moments (NaN for i + j < 2).
TQCV_BLOB_OPERATOR(CBlobGetMoments00)
TQCV_BLOB_OPERATOR(CBlobGetMoments01)
TQCV_BLOB_OPERATOR(CBlobGetMoments02)
TQCV_BLOB_OPERATOR(CBlobGetMoments03)
TQCV_BLOB_OPERATOR(CBlobGetMoments10)
TQCV_BLOB_OPERATOR(CBlobGetMoments11)
TQCV_BLOB_OPERATOR(CBlobGetMoments12)
TQCV_BLOB_OPERATOR(CBlobGetMoments13)
TQCV_BLOB_OPERATOR(CBlobGetMoments20)
TQCV_BLOB_OPERATOR(CBlobGetMoments21)
TQCV_BLOB_OPERATOR(CBlobGetMoments22)
TQCV_BLOB_OPERATOR(CBlobGetMoments23)
TQCV_BLOB_OPERATOR(CBlobGetMoments30)
TQCV_BLOB_OPERATOR(CBlobGetMoments31)
TQCV_BLOB_OPERATOR(CBlobGetMoments32)
TQCV_BLOB_OPERATOR(CBlobGetMoments33)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral00)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral01)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral02)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral03)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral10)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral11)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral12)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral13)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral20)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral21)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral22)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral23)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral30)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral31)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral32)
TQCV_BLOB_OPERATOR(CBlobGetMomentsCentral33)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized00)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized01)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized02)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized03)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized10)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized11)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized12)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized13)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized20)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized21)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized22)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized23)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized30)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized31)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized32)
TQCV_BLOB_OPERATOR(CBlobGetMomentsNormalized33)

// Grey region measures on a single-channel image (the types and the pixels taken as the grey
// measures above take them, NaN levels left out): the mean level of the blob's pixels, ImageJ's
// mode, skewness and excess kurtosis of the levels (population moments; NaN when every level is
// the same), the grey-weighted centroid in the box, and Hu's invariants of the grey-weighted
// moments (as hu1 to hu7, x the column). With no level every value is 0.
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetIntensityMean)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyMode)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreySkewness)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetGreyKurtosis)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetCentroidWeightedLocalX)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetCentroidWeightedLocalY)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment1)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment2)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment3)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment4)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment5)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment6)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetWeightedHuMoment7)
/// Entries of the 4x4 grey-weighted moment matrices, only measured when asked for by name:
/// raw (box coordinates), central (about the weighted centroid) and normalised.
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted00)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted01)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted02)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted03)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted10)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted11)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted12)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted13)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted20)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted21)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted22)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted23)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted30)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted31)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted32)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeighted33)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral00)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral01)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral02)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral03)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral10)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral11)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral12)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral13)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral20)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral21)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral22)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral23)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral30)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral31)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral32)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedCentral33)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized00)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized01)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized02)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized03)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized10)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized11)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized12)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized13)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized20)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized21)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized22)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized23)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized30)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized31)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized32)
TQCV_BLOB_IMAGE_OPERATOR(CBlobGetMomentsWeightedNormalized33)

/// 1.0 when a point of the outer boundary lies on the image border (left and right with the
/// x flag, top and bottom with the y flag) or has a zero mask pixel among its eight neighbours,
/// else 0.0: the same points that ExternPerimeter measures, but a single point counts, so a
/// blob that touches the border at one pixel (or is one pixel) touches it. Nothing is kept.
/// Made without arguments it tests every image border, without a mask.
class TQCV_EXPORTS CBlobGetTouchesBorder : public COperadorBlob {
    TQCV_BLOB_OPERATOR_MEMBERS(CBlobGetTouchesBorder)
    CBlobGetTouchesBorder(IplImage* mask, bool xBorder, bool yBorder);

private:
    IplImage* m_mask = nullptr;
    bool m_xBorder = true;
    bool m_yBorder = true;
};

#undef TQCV_BLOB_IMAGE_OPERATOR
#undef TQCV_BLOB_BORDER_OPERATOR
#undef TQCV_BLOB_OPERATOR
#undef TQCV_BLOB_OPERATOR_MEMBERS

namespace tqcv {

/// One run of a blob's pixels: row y, columns x0 to x1, both included.
struct PixelRun {
    int y;
    int x0;
    int x1;
};

/// The blob's pixels (as the pixel measures above take them) row by row from the top, each
/// row's runs from the left; empty for a blob without pixels.
TQCV_EXPORTS std::vector<PixelRun> blobPixelRuns(CBlob& blob);

/// The working memory ComponentLabeling needs for an image of this size, in bytes: its planes
/// of 5 bytes per pixel, padded by one pixel on every side (see ReleaseLabelingWorkspace).
/// Labelling fails (code 1001 from a blob set) when the system cannot give it; a caller can
/// compare it with the memory it has before it prepares a huge image. SIZE_MAX when it does
/// not fit a size_t.
TQCV_EXPORTS std::size_t labellingWorkspaceBytes(int width, int height);

/// The bytes CBlobResult::PrintBlobs writes for the set, one line per blob, measured on a copy
/// of the set so that its blobs keep no measure of the report's (the external perimeter, once
/// measured, stays a blob's).
TQCV_EXPORTS std::string blobReportText(const CBlobResult& set);

/// While one lives in a thread, the grey region measures of that thread (intensity_mean,
/// grey_mode, the weighted moments and their relatives) remember their last blob and image, so
/// that measuring many of them on one blob takes one pass over its levels, as the columns of a
/// MeasureTable row do. Change no image's pixels while one lives; without one, every measure
/// reads the pixels afresh.
class TQCV_EXPORTS GreyMeasureScope {
public:
    GreyMeasureScope();
    ~GreyMeasureScope();
    GreyMeasureScope(const GreyMeasureScope&) = delete;
    GreyMeasureScope& operator=(const GreyMeasureScope&) = delete;
};

/// How a grey image is made binary before labelling: foreground pixels become 255, the others
/// 0, so that labelling with background 0 takes the foreground.
struct Threshold {
    enum Kind { kNone, kFixed, kOtsu, kBand, kMethod };
    /// kMethod: how the level is chosen, each as scikit-image's threshold_<name> chooses it.
    /// The global ones choose a level from the image's histogram (or, li and mean, from its
    /// pixels); the local ones a level for every pixel from its window.
    enum class Method {
        kOtsu,
        kLi,
        kYen,
        kIsodata,
        kTriangle,
        kMean,
        kMinimum,
        kMultiOtsu,      ///< classes - 1 levels; the foreground lies above level `above`
        kLocalMean,      ///< threshold_local(method='mean'): the window's mean less `offset`
        kLocalGaussian,  ///< threshold_local(method='gaussian'): sigma (window - 1) / 6
        kNiblack,        ///< mean - k * deviation over the window
        kSauvola,        ///< mean * (1 + k * (deviation / r - 1)) over the window
    };
    Kind kind = kNone;
    double value = 0;          ///< kFixed: pixels above it are foreground
    double low = 0, high = 0;  ///< kBand: pixels from low to high (both included) are
    bool invert = false;       ///< foreground and background swapped
    Method method = Method::kOtsu;
    int classes = 3;  ///< kMultiOtsu: the classes (2 or more)
    int above = 0;    ///< kMultiOtsu: the foreground lies above level 1 .. classes - 1; 0: the top
    int window = 15;  ///< local methods: the window's odd side in pixels
    double offset = 0;  ///< kLocalMean, kLocalGaussian: subtracted from the local mean
    double k = 0.2;     ///< kNiblack, kSauvola
    double r = 0;       ///< kSauvola: the deviation's range; 0: half the range of the image's type
};

/// Parses a threshold written as a level in the image's units ("100", "99.5", "1600", "-0.25"),
/// LOW..HIGH with LOW <= HIGH, or a method with its parameters after colons (letter case
/// ignored): otsu, li, yen, isodata, triangle, mean, minimum; multiotsu[:CLASSES[:LEVEL]]
/// (3 classes and the top level by default); local-mean:BLOCK[:OFFSET] and
/// local-gaussian:BLOCK[:OFFSET] (local:BLOCK[:OFFSET] is the Gaussian one);
/// niblack[:WINDOW[:K]] and sauvola[:WINDOW[:K[:R]]] (15 and 0.2 by default). False, with
/// `*out` untouched and `*error` (when given) the reason ("'x' is not a number", "the band is
/// reversed; ...", "unknown method 'x'"), otherwise; infinities and NaN are not numbers here.
TQCV_EXPORTS bool parseThreshold(const std::string& text, bool invert, Threshold* out,
                                 std::string* error);

/// The levels a global method (kOtsu, or kMethod with a global method) chooses on the image, in
/// its units: one level, or classes - 1 ascending ones for multi-level Otsu; scikit-image's
/// values on the same image. False, with `*error` the reason, for another kind or image type,
/// or when the method cannot choose.
TQCV_EXPORTS bool thresholdLevels(const IplImage* grey, const Threshold& threshold,
                                  std::vector<double>* levels, std::string* error);

/// Whether the threshold is a local method's, which chooses a level per pixel
/// (thresholdLevelImage) rather than one for the image (thresholdLevels).
TQCV_EXPORTS bool isLocalThreshold(const Threshold& threshold);

/// The image of levels a local method chooses (one per pixel, the image's size): 32-bit floats
/// for a 32-bit float image, 64-bit otherwise, owned by the caller; scikit-image's values on
/// the same image. Null, with `*error` the reason, for a global method, another image type or
/// a window that is not odd.
TQCV_EXPORTS IplImage* thresholdLevelImage(const IplImage* grey, const Threshold& threshold,
                                           std::string* error);

/// The binary image (255 foreground, 0 background) of a single-channel image of 8, 16 or 32
/// bits (signed or not) or of floats, thresholded in the image's own units, owned by the caller
/// (cvReleaseImage, or CIplImage::Set). Pixels above a fixed level are foreground, a band takes
/// its limits (an integer image the whole levels on their inner side), NaN pixels are never
/// foreground. kNone gives a copy of an 8-bit image, and of a deeper one its pixels that are not
/// 0. Otsu's level is scikit-image's threshold_otsu: one bin per level from the smallest to the
/// largest for integer images (at most 2^20 of them), 256 equal bins over the range for
/// floats, NaN left out; the other methods choose as thresholdLevels and thresholdLevelImage,
/// and pixels above their level (a local method's pixel's own) are foreground. `*level` (when
/// given) is the level a global method chose (multi-level Otsu: the one the foreground lies
/// above), else -1. Null, with `*error` the reason, for another image type, a NaN level, a
/// reversed band, or a method that cannot choose.
TQCV_EXPORTS IplImage* applyThreshold(const IplImage* grey, const Threshold& threshold,
                                      double* level, std::string* error);

/// Why a threshold is likely a slip of units for this image: its level, or its whole band, lies
/// outside the levels the image's type holds (1600 for an 8-bit image). Empty otherwise;
/// applyThreshold itself takes any level.
TQCV_EXPORTS std::string thresholdRangeFault(const IplImage* grey, const Threshold& threshold);

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_BLOB_HPP
