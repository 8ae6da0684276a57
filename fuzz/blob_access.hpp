// Test access to a blob's contours as labelling made them: each contour's start point and chain
// codes, the outer one and the holes in their order.
#ifndef TQCV_FUZZ_BLOB_ACCESS_HPP
#define TQCV_FUZZ_BLOB_ACCESS_HPP

#include <cstddef>
#include <vector>

#include <opencv2/core/core_c.h>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"

class CBlobTestAccess {
public:
    struct Chain {
        CvPoint start;
        std::vector<int> codes;  // -1 marks a code outside 0..7
        bool hasSequence;        // the contour has chain codes at all (possibly none)
    };

    // The codes as they are held, packed or in a sequence, read without making anything.
    static Chain chain(const CBlobContour& contour) {
        Chain c{contour.m_startPoint, {}, contour.m_state != tqcv::detail::kNoChain};
        std::vector<unsigned char> codes;
        tqcv::detail::BlobAccess::appendCodes(contour, codes);
        for (unsigned char code : codes) c.codes.push_back(code < 8 ? code : -1);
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
