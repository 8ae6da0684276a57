// One object of each of the 37 blob feature operators, for the fuzz targets and the tests
// that apply every feature to every blob.
#ifndef TQCV_FUZZ_BLOB_OPERATORS_HPP
#define TQCV_FUZZ_BLOB_OPERATORS_HPP

#include <memory>
#include <tqcvtools/blob.hpp>
#include <vector>

namespace tqcvfuzz {

struct OperatorParameters {
    IplImage* grey = nullptr;  // of the grey-level operators
    IplImage* mask = nullptr;  // of the four border operators
    bool xBorder = false;
    bool yBorder = false;
    int p = 0, q = 0;                    // moment orders
    double x = 0.0, y = 0.0;             // point of the distance
    CvPoint2D32f inside = {0.0f, 0.0f};  // point of the inside test
};

using Operators = std::vector<std::unique_ptr<COperadorBlob>>;

inline Operators everyOperator(const OperatorParameters& a) {
    Operators ops;
    auto add = [&ops](COperadorBlob* op) { ops.emplace_back(op); };
    add(new CBlobGetID);
    add(new CBlobGetArea);
    add(new CBlobGetPerimeter);
    add(new CBlobGetMoment(a.p, a.q));
    add(new CBlobGetCompactness);
    add(new CBlobGetLength);
    add(new CBlobGetBreadth);
    add(new CBlobGetElongation);
    add(new CBlobGetRoughness);
    add(new CBlobGetAreaElipseRatio);
    add(new CBlobGetAxisRatio);
    add(new CBlobGetMajorAxisLength);
    add(new CBlobGetMinorAxisLength);
    add(new CBlobGetOrientation);
    add(new CBlobGetOrientationCos);
    add(new CBlobGetMinX);
    add(new CBlobGetMinY);
    add(new CBlobGetMaxX);
    add(new CBlobGetMaxY);
    add(new CBlobGetDiffX);
    add(new CBlobGetDiffY);
    add(new CBlobGetXCenter);
    add(new CBlobGetYCenter);
    add(new CBlobGetDistanceFromPoint(a.x, a.y));
    add(new CBlobGetMinXatMinY);
    add(new CBlobGetMinYatMaxX);
    add(new CBlobGetMaxXatMaxY);
    add(new CBlobGetMaxYatMinX);
    add(new CBlobGetHullArea);
    add(new CBlobGetHullPerimeter);
    add(new CBlobGetExternPerimeter(a.mask, a.xBorder, a.yBorder));
    add(new CBlobGetExternPerimeterRatio(a.mask, a.xBorder, a.yBorder));
    add(new CBlobGetExternHullPerimeterRatio(a.mask, a.xBorder, a.yBorder));
    add(new CBlobGetExterior(a.mask, a.xBorder, a.yBorder));
    add(new CBlobGetMean(a.grey));
    add(new CBlobGetStdDev(a.grey));
    add(new CBlobGetXYInside(a.inside));
    return ops;
}

}  // namespace tqcvfuzz

#endif  // TQCV_FUZZ_BLOB_OPERATORS_HPP
