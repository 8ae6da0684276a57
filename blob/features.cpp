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

    // Pixel counts, holes, centroid: the blob's pixels, as labelling found them.
    TQCV_FEATURE("pixel_count", CBlobGetPixelCount,
                 "number of the blob's pixels, holes excluded (a 10x10 square has 100; its area "
                 "is 81)",
                 "px²", 2, kNothing, plain),
    TQCV_FEATURE("filled_pixel_count", CBlobGetFilledPixelCount,
                 "number of pixels inside the outer boundary, holes and what lies in them "
                 "included",
                 "px²", 2, kNothing, plain),
    TQCV_FEATURE("hole_count", CBlobGetHoleCount,
                 "number of holes: background regions (4-connected) that the blob encloses", "", 0,
                 kNothing, plain),
    TQCV_FEATURE("euler_number", CBlobGetEulerNumber,
                 "1 - hole_count, the Euler number of the blob's pixels (8-connected)", "", 0,
                 kNothing, plain),
    TQCV_FEATURE("hole_area", CBlobGetHoleArea,
                 "filled_pixel_count - pixel_count: the pixels in the holes", "px²", 2, kNothing,
                 plain),
    TQCV_FEATURE("centroid_x", CBlobGetCentroidX,
                 "mean x of the blob's pixels (the centroid; x_center is the box's middle)", "px",
                 1, kNothing, plain),
    TQCV_FEATURE("centroid_y", CBlobGetCentroidY, "mean y of the blob's pixels", "px", 1, kNothing,
                 plain),

    // Shape factors from area, perimeter, hull, box and ellipse.
    TQCV_FEATURE("circularity", CBlobGetCircularity,
                 "4π area / perimeter², limited to 1 as ImageJ limits it: 1 for a disc; 0 when "
                 "the perimeter is 0",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("solidity", CBlobGetSolidity,
                 "area / hull_area (both through the pixel centres); 0 when the hull has no area",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("extent", CBlobGetExtent,
                 "area / (diff_x · diff_y): the boundary polygon's share of its box; 0 when the "
                 "box has no area",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("equivalent_diameter", CBlobGetEquivalentDiameter,
                 "diameter of the disc of pixel_count pixels, √(4 pixel_count / π)", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("eccentricity", CBlobGetEccentricity,
                 "√(1 - axis_ratio²) of the fitted ellipse (that of major_axis_length): 0 for a "
                 "disc, towards 1 for a line; 0 when the major axis is 0",
                 "", 0, kNothing, plain),

    // Calipers, rectangle and circle on the outer boundary's pixel centres.
    TQCV_FEATURE("feret_max", CBlobGetFeretMax,
                 "largest distance between two pixel centres of the outer boundary (the maximum "
                 "caliper diameter)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("feret_max_angle", CBlobGetFeretMaxAngle,
                 "direction of that diameter: 0 to 180 degrees, counterclockwise from the x axis "
                 "as displayed",
                 "deg", 0, kNothing, plain),
    TQCV_FEATURE("feret_min", CBlobGetFeretMin,
                 "smallest caliper width of the outer boundary's pixel centres (0 for a line)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("feret_min_angle", CBlobGetFeretMinAngle,
                 "direction across which that width is measured, 0 to 180 degrees as "
                 "feret_max_angle",
                 "deg", 0, kNothing, plain),
    TQCV_FEATURE("min_rect_width", CBlobGetMinRectWidth,
                 "longer side of the smallest-area rectangle around the outer boundary's pixel "
                 "centres",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("min_rect_height", CBlobGetMinRectHeight, "shorter side of that rectangle", "px",
                 1, kNothing, plain),
    TQCV_FEATURE("min_rect_angle", CBlobGetMinRectAngle,
                 "direction of its longer side, 0 to 180 degrees as feret_max_angle", "deg", 0,
                 kNothing, plain),
    TQCV_FEATURE("min_circle_radius", CBlobGetMinCircleRadius,
                 "radius of the smallest circle around the outer boundary's pixel centres", "px", 1,
                 kNothing, plain),

    // Moments of the blob's pixels.
    TQCV_FEATURE("mu20", CBlobGetCentralMoment20,
                 "central moment Σ (x - centroid_x)² over the blob's pixels", "px^4", 4, kNothing,
                 plain),
    TQCV_FEATURE("mu11", CBlobGetCentralMoment11,
                 "central moment Σ (x - centroid_x) (y - centroid_y) over the blob's pixels",
                 "px^4", 4, kNothing, plain),
    TQCV_FEATURE("mu02", CBlobGetCentralMoment02,
                 "central moment Σ (y - centroid_y)² over the blob's pixels", "px^4", 4, kNothing,
                 plain),
    TQCV_FEATURE("mu30", CBlobGetCentralMoment30,
                 "central moment Σ (x - centroid_x)³ over the blob's pixels", "px^5", 5, kNothing,
                 plain),
    TQCV_FEATURE("mu21", CBlobGetCentralMoment21,
                 "central moment Σ (x - centroid_x)² (y - centroid_y) over the blob's pixels",
                 "px^5", 5, kNothing, plain),
    TQCV_FEATURE("mu12", CBlobGetCentralMoment12,
                 "central moment Σ (x - centroid_x) (y - centroid_y)² over the blob's pixels",
                 "px^5", 5, kNothing, plain),
    TQCV_FEATURE("mu03", CBlobGetCentralMoment03,
                 "central moment Σ (y - centroid_y)³ over the blob's pixels", "px^5", 5, kNothing,
                 plain),
    TQCV_FEATURE("nu20", CBlobGetNormalizedMoment20,
                 "normalised central moment mu20 / pixel_count²", "", 0, kNothing, plain),
    TQCV_FEATURE("nu11", CBlobGetNormalizedMoment11,
                 "normalised central moment mu11 / pixel_count²", "", 0, kNothing, plain),
    TQCV_FEATURE("nu02", CBlobGetNormalizedMoment02,
                 "normalised central moment mu02 / pixel_count²", "", 0, kNothing, plain),
    TQCV_FEATURE("nu30", CBlobGetNormalizedMoment30,
                 "normalised central moment mu30 / pixel_count^2.5", "", 0, kNothing, plain),
    TQCV_FEATURE("nu21", CBlobGetNormalizedMoment21,
                 "normalised central moment mu21 / pixel_count^2.5", "", 0, kNothing, plain),
    TQCV_FEATURE("nu12", CBlobGetNormalizedMoment12,
                 "normalised central moment mu12 / pixel_count^2.5", "", 0, kNothing, plain),
    TQCV_FEATURE("nu03", CBlobGetNormalizedMoment03,
                 "normalised central moment mu03 / pixel_count^2.5", "", 0, kNothing, plain),
    TQCV_FEATURE("hu1", CBlobGetHuMoment1, "Hu's first moment invariant, nu20 + nu02", "", 0,
                 kNothing, plain),
    TQCV_FEATURE("hu2", CBlobGetHuMoment2, "Hu's second moment invariant", "", 0, kNothing, plain),
    TQCV_FEATURE("hu3", CBlobGetHuMoment3, "Hu's third moment invariant", "", 0, kNothing, plain),
    TQCV_FEATURE("hu4", CBlobGetHuMoment4, "Hu's fourth moment invariant", "", 0, kNothing, plain),
    TQCV_FEATURE("hu5", CBlobGetHuMoment5, "Hu's fifth moment invariant", "", 0, kNothing, plain),
    TQCV_FEATURE("hu6", CBlobGetHuMoment6, "Hu's sixth moment invariant", "", 0, kNothing, plain),
    TQCV_FEATURE("hu7", CBlobGetHuMoment7,
                 "Hu's seventh moment invariant (its sign changes with a mirror image)", "", 0,
                 kNothing, plain),

    // Grey levels of the blob's pixels on the grey image.
    TQCV_FEATURE("grey_min", CBlobGetGreyMin, "smallest grey level of the blob's pixels", "grey", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("grey_max", CBlobGetGreyMax, "largest grey level of the blob's pixels", "grey", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("grey_median", CBlobGetGreyMedian,
                 "median grey level of the blob's pixels (of an even count, the mean of the two "
                 "middle ones)",
                 "grey", 0, kGrey, onGrey),
    TQCV_FEATURE("grey_sum", CBlobGetGreySum,
                 "sum of the grey levels of the blob's pixels (integrated density)", "grey", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("grey_count", CBlobGetGreyCount,
                 "number of the blob's pixels the grey measures were taken over (those in the "
                 "image)",
                 "", 0, kGrey, onGrey),
    TQCV_FEATURE("weighted_centroid_x", CBlobGetWeightedCentroidX,
                 "x of the centroid weighted by grey level, Σ g·x / Σ g (centroid_x when the "
                 "levels sum to 0)",
                 "px", 1, kGrey, onGrey),
    TQCV_FEATURE("weighted_centroid_y", CBlobGetWeightedCentroidY,
                 "y of the centroid weighted by grey level, Σ g·y / Σ g", "px", 1, kGrey, onGrey),

    // The border, for leaving out blobs cut by the image's edge or the mask's.
    TQCV_FEATURE("touches_border", CBlobGetTouchesBorder,
                 "1 when a pixel of the outer boundary lies on the image border (per flag) or "
                 "next to a zero pixel of the mask, else 0; unlike exterior, one pixel counts",
                 "", 0, kMask, onMask),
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
