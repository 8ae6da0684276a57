// Test access to a blob's contours as labelling made them: each contour's start point and chain
// codes, the outer one and the holes in their order.
#ifndef TQCV_FUZZ_BLOB_ACCESS_HPP
#define TQCV_FUZZ_BLOB_ACCESS_HPP

#include <cstddef>
#include <vector>

#include <opencv2/core/core_c.h>

#include <tqcvtools/blob.hpp>

class CBlobTestAccess {
public:
    struct Chain {
        CvPoint start;
        std::vector<int> codes;  // -1 marks a code outside 0..7
        bool hasSequence;
    };

    static Chain chain(const CBlobContour& contour) {
        Chain c{contour.m_startPoint, {}, contour.m_contour != nullptr};
        if (!contour.m_contour) return c;
        CvSeqReader reader;
        cvStartReadSeq(contour.m_contour, &reader, 0);
        for (int i = 0; i < contour.m_contour->total; ++i) {
            signed char code;
            CV_READ_SEQ_ELEM(code, reader);
            c.codes.push_back(code >= 0 && code < 8 ? code : -1);
        }
        return c;
    }

    static Chain external(const CBlob& blob) { return chain(blob.m_externalContour); }

    static std::vector<Chain> holes(const CBlob& blob) {
        std::vector<Chain> out;
        for (const CBlobContour& hole : blob.m_internalContours) out.push_back(chain(hole));
        return out;
    }
};

#endif  // TQCV_FUZZ_BLOB_ACCESS_HPP
