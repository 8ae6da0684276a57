// Blob analysis: labelling of 8-connected regions into blobs with chain-code contours,
// blob measures, blob sets with filtering and ranking, feature operators and a text report.
#ifndef TQCVTOOLS_BLOB_HPP
#define TQCVTOOLS_BLOB_HPP

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <tqcvtools/export.hpp>
#include <vector>

class CBlob;

/// One closed boundary of a blob: a start point and 8-direction chain codes (0 right,
/// 1 upper right, 2 above, 3 upper left, 4 left, 5 lower left, 6 below, 7 lower right; y grows
/// downwards). Points and measures are made from the codes on first demand and kept.
/// A contour owns nothing: its sequences live in a storage that belongs to its blob.
class TQCV_EXPORTS CBlobContour {
    friend class CBlob;

public:
    CBlobContour();
    CBlobContour(CvPoint startPoint, CvMemStorage* storage);
    /// Default state, then assignment from the source when it is not null.
    CBlobContour(CBlobContour* source);
    /// Member-wise: the copy refers to the same sequences and storage.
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
    CvSeq* m_contour;         // chain codes, CV_SEQ_CHAIN_CONTOUR, one byte per step
    CvPoint m_startPoint;     // boundary pixel where the codes begin
    CvSeq* m_contourPoints;   // points made from the codes on first demand
    double m_area;            // -1 until computed
    double m_perimeter;       // -1 until computed
    CvMoments m_moments;      // m00 == -1 until computed
    CvMemStorage* m_parentStorage;  // not owned
};

/// One connected region: its outer boundary, its holes, a storage of its own and a few
/// cached measures. Copies are deep and share nothing with their source.
class TQCV_EXPORTS CBlob {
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
    CvMemStorage* GetStorage();
    unsigned int GetID();
    /// True when the external contour has no chain-code sequence at all.
    bool IsEmpty();

    double Area();
    double Perimeter();
    double Moment(int p, int q);
    /// Length of the outer boundary along the image border (per flag) or zero mask pixels.
    /// The first call decides the value for the blob's life.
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

    CvMemStorage* m_storage;
    CBlobContour m_externalContour;
    std::vector<CBlobContour> m_internalContours;
    unsigned int m_id;
    double m_perimeter;       // external-perimeter cache, -1 until computed
    double m_meanGray;
    double m_stdDevGray;
    CvRect m_boundingBox;     // width -1 until computed
    CvBox2D m_ellipse;        // size.width -1 until computed
    CvSize m_originalImageSize;
};

/// The blob list filled by labelling and held by a blob set; the list's owner deletes them.
typedef std::vector<CBlob*> Blob_vector;

/// Labels the 8-connected regions of an 8-bit single-channel image whose pixels differ from
/// the background value (and whose mask byte, when a mask is given, is not 0). Appends one
/// new blob per region to the list, which must be empty. False when the input is rejected.
TQCV_EXPORTS bool ComponentLabeling(IplImage* inputImage, IplImage* maskImage,
                                    unsigned char backgroundColor, Blob_vector& blobs);

/// Traces one closed boundary from the start pixel, labels its pixels and appends its chain
/// codes to the contour.
TQCV_EXPORTS void contourTracing(IplImage* image, IplImage* mask, CvPoint contourStart,
                                 unsigned int* labels, bool* visitedPoints, unsigned int label,
                                 bool internalContour, unsigned char backgroundColor,
                                 CBlobContour* currentBlobContour);

/// The next boundary pixel around P, trying directions from initialMovement upwards; P itself
/// (and movement -1) when P has no foreground neighbour.
TQCV_EXPORTS CvPoint tracer(IplImage* image, IplImage* mask, CvPoint P, bool* visitedPoints,
                            short initialMovement, unsigned char backgroundColor,
                            short& movement);

// ---- Blob sets, feature operators, filtering and the report ------------------------------

#endif  // TQCVTOOLS_BLOB_HPP
