// The table of blob features: one row per feature operator, the single list that the tool, the
// fuzz targets, the tests and the documentation read.
#include <cctype>
#include <string>

#include <tqcvtools/features.hpp>

namespace tqcv {

namespace {

template <class Op>
std::unique_ptr<COperadorBlob> plain(const FeatureArguments&) {
    return std::make_unique<Op>();
}

template <class Op>
std::unique_ptr<COperadorBlob> onGrey(const FeatureArguments& a) {
    return std::make_unique<Op>(a.grey);
}

template <class Op>
std::unique_ptr<COperadorBlob> onMask(const FeatureArguments& a) {
    return std::make_unique<Op>(a.mask, a.xBorder, a.yBorder);
}

template <class Op>
std::unique_ptr<COperadorBlob> withOrders(const FeatureArguments& a) {
    return std::make_unique<Op>(a.p, a.q);
}

template <class Op>
std::unique_ptr<COperadorBlob> fromXY(const FeatureArguments& a) {
    return std::make_unique<Op>(a.x, a.y);
}

template <class Op>
std::unique_ptr<COperadorBlob> atPoint(const FeatureArguments& a) {
    return std::make_unique<Op>(a.point);
}

constexpr unsigned kNothing = kFeatureNeedsNothing;
constexpr unsigned kGrey = kFeatureNeedsGrey;
constexpr unsigned kMask = kFeatureNeedsMask;
constexpr unsigned kParameters = kFeatureNeedsParameters;

#define TQCV_FEATURE(name, Op, description, unit, power, inputs, make) \
    FeatureInfo { name, #Op, description, unit, power, inputs, make<Op> }

const std::vector<FeatureInfo> kTable = {
    TQCV_FEATURE("id", CBlobGetID, "the blob's identifier: its label in the labelling, from 1", "",
                 0, kNothing, plain),
    TQCV_FEATURE("area", CBlobGetArea,
                 "area inside the outer boundary polygon through the boundary pixels' centres, "
                 "less that of the holes (a 10x10 square has area 81; a line or a single pixel "
                 "has 0)",
                 "px²", 2, kNothing, plain),
    TQCV_FEATURE("perimeter", CBlobGetPerimeter,
                 "length of the outer boundary polygon through the boundary pixels' centres, "
                 "plus the lengths of the holes' boundaries",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("compactness", CBlobGetCompactness,
                 "perimeter² / (4π area): about 1 for a disc, larger for other shapes; 0 when "
                 "the area is 0",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("length", CBlobGetLength,
                 "longer side of the rectangle with the blob's perimeter and area", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("breadth", CBlobGetBreadth,
                 "shorter side of the rectangle with the blob's perimeter and area", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("elongation", CBlobGetElongation,
                 "length / breadth of that rectangle (infinite when the area is 0 and the "
                 "perimeter is not)",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("roughness", CBlobGetRoughness,
                 "perimeter / perimeter of the convex hull; 0 without a hull", "", 0, kNothing,
                 plain),
    TQCV_FEATURE("area_elipse_ratio", CBlobGetAreaElipseRatio,
                 "π · (major_axis_length / 2) · (minor_axis_length / 2) / area: about 0.25 for "
                 "an elliptic blob, as the axis lengths are semi-axes; 0 when the area is 0",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("axis_ratio", CBlobGetAxisRatio,
                 "minor_axis_length / major_axis_length; 0 when the major axis is 0", "", 0,
                 kNothing, plain),
    TQCV_FEATURE("major_axis_length", CBlobGetMajorAxisLength,
                 "semi-major axis of the ellipse with the blob's second moments (the boundary "
                 "polygon's, holes cut out): a disc of radius r gives about r",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("minor_axis_length", CBlobGetMinorAxisLength,
                 "semi-minor axis of the ellipse with the blob's second moments", "px", 1, kNothing,
                 plain),
    TQCV_FEATURE("orientation", CBlobGetOrientation,
                 "angle of that ellipse in degrees, y axis downwards: between 90 and 270, or 0 "
                 "when the blob's mixed second moment is 0 or the ellipse is degenerate",
                 "deg", 0, kNothing, plain),
    TQCV_FEATURE("orientation_cos", CBlobGetOrientationCos,
                 "|cos(orientation)|: 1 for a horizontal ellipse", "", 0, kNothing, plain),
    TQCV_FEATURE("min_x", CBlobGetMinX, "smallest x of the outer boundary's pixels", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("min_y", CBlobGetMinY, "smallest y of the outer boundary's pixels", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("max_x", CBlobGetMaxX, "largest x of the outer boundary's pixels", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("max_y", CBlobGetMaxY, "largest y of the outer boundary's pixels", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("diff_x", CBlobGetDiffX,
                 "max_x - min_x: a blob one pixel wide has 0 (the pixel count across is one "
                 "more)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("diff_y", CBlobGetDiffY, "max_y - min_y: a blob one pixel high has 0", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("x_center", CBlobGetXCenter,
                 "middle of the bounding box, (min_x + max_x) / 2; not the centroid", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("y_center", CBlobGetYCenter,
                 "middle of the bounding box, (min_y + max_y) / 2; not the centroid", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("distance_from_point", CBlobGetDistanceFromPoint,
                 "distance of (x_center, y_center) from the point (x, y)", "px", 1, kParameters,
                 fromXY),
    TQCV_FEATURE("min_x_at_min_y", CBlobGetMinXatMinY,
                 "smallest x of the outer boundary's pixels on its top row", "px", 1, kNothing,
                 plain),
    TQCV_FEATURE("min_y_at_max_x", CBlobGetMinYatMaxX,
                 "smallest y of the outer boundary's pixels on its rightmost column", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("max_x_at_max_y", CBlobGetMaxXatMaxY,
                 "largest x of the outer boundary's pixels on its bottom row", "px", 1, kNothing,
                 plain),
    TQCV_FEATURE("max_y_at_min_x", CBlobGetMaxYatMinX,
                 "largest y of the outer boundary's pixels on its leftmost column", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("hull_area", CBlobGetHullArea,
                 "area of the convex hull of the outer boundary's pixel centres", "px²", 2,
                 kNothing, plain),
    TQCV_FEATURE("hull_perimeter", CBlobGetHullPerimeter,
                 "perimeter of the convex hull of the outer boundary's pixel centres", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("moment", CBlobGetMoment,
                 "spatial moment m_pq of the outer boundary polygon less those of the holes, p "
                 "and q from 0 to 3",
                 "px^(p+q+2)", -1, kParameters, withOrders),
    TQCV_FEATURE("extern_perimeter", CBlobGetExternPerimeter,
                 "half the length of the outer boundary's stretches that lie on the image "
                 "border (per flag) or next to zero pixels of the mask; a blob keeps its first "
                 "such value",
                 "px", 1, kMask, onMask),
    TQCV_FEATURE("extern_perimeter_ratio", CBlobGetExternPerimeterRatio,
                 "extern_perimeter / perimeter (extern_perimeter itself when the perimeter is "
                 "0)",
                 "", 0, kMask, onMask),
    TQCV_FEATURE("extern_hull_perimeter_ratio", CBlobGetExternHullPerimeterRatio,
                 "extern_perimeter / hull_perimeter (extern_perimeter itself without a hull "
                 "perimeter)",
                 "", 0, kMask, onMask),
    TQCV_FEATURE("exterior", CBlobGetExterior, "1 when extern_perimeter is above 0, else 0", "", 0,
                 kMask, onMask),
    TQCV_FEATURE("mean", CBlobGetMean,
                 "mean grey level of the blob's pixels on the grey image, holes excluded", "grey",
                 0, kGrey, onGrey),
    TQCV_FEATURE("stddev", CBlobGetStdDev,
                 "standard deviation of the grey level of the blob's pixels, holes excluded",
                 "grey", 0, kGrey, onGrey),
    TQCV_FEATURE("xy_inside", CBlobGetXYInside,
                 "1 when the point lies inside or on the outer boundary (holes not tested), "
                 "else 0",
                 "", 0, kParameters, atPoint),
};

#undef TQCV_FEATURE

bool equalIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

}  // namespace

const std::vector<FeatureInfo>& featureTable() { return kTable; }

const FeatureInfo* findFeature(const char* name) {
    if (!name) return nullptr;
    for (const FeatureInfo& f : kTable)
        if (equalIgnoringCase(name, f.name) || equalIgnoringCase(name, f.className)) return &f;
    return nullptr;
}

}  // namespace tqcv
