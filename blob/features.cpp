// The table of blob features: one row per feature operator, the single list that the tool, the
// fuzz targets, the tests and the documentation read.
#include <cctype>
#include <cstring>
#include <string>

#include <tqcvtools/features.hpp>

namespace tqcv {

namespace {

// Builds an operator that measures from the blob alone: the argument set has no name because
// nothing in it is read. Like the five factories below, it takes the operator class as its
// template parameter and keeps one shared signature, which lets the table store an instance such
// as plain<CBlobGetArea> in the same field as onGrey<CBlobGetMean>. Rows using it are marked
// kNothing or kOnRequest and never carry kGrey, kMask or kParameters.
template <class Op>
std::unique_ptr<COperadorBlob> plain(const FeatureArguments&) {
    // Op must be constructible without arguments, or its row fails to compile. A class whose
    // constructor parameters all have defaults compiles here too and then silently runs on those
    // defaults, so an operator that takes inputs needs the matching factory in its row. The
    // unique_ptr<Op> converts to a pointer to the base class on return, which requires Op to
    // derive publicly from COperadorBlob; the caller owns the new object.
    return std::make_unique<Op>();
}

// Builds an operator that reads the grey image, for rows whose inputs include kGrey: the plain
// grey statistics such as mean or grey_median, the weighted centroids and Hu invariants, and the
// moments_weighted families. The flag and the factory are two separate entries in a row and
// nothing ties them together at compile time, so a row that uses onGrey must also state kGrey, or
// a caller reading the flags would not know that the image has to be supplied.
template <class Op>
std::unique_ptr<COperadorBlob> onGrey(const FeatureArguments& a) {
    // Only the grey image is handed over. A mask or border flags set in the same arguments are
    // ignored without complaint, so one filled argument set can serve rows with different needs.
    // No check is made here that an image was set; the kGrey flag in the row is what tells the
    // caller to set it before calling the factory.
    return std::make_unique<Op>(a.grey);
}

// Builds an operator that judges the outer boundary against a mask and the image border, for the
// rows marked kMask: the three extern perimeter measures, exterior and touches_border. Both
// sources count for these features, so the result depends on the two border flags as well as on
// the mask, and two operators of the same class built with different flags can give different
// values for the same blob.
template <class Op>
std::unique_ptr<COperadorBlob> onMask(const FeatureArguments& a) {
    // The order is mask, x flag, y flag, and it has to follow the constructor of each class used
    // with onMask. The flags come straight from the arguments, so what a caller gets without
    // setting them is decided by defaultArguments, which turns both on for touches_border and
    // leaves them alone for the other mask features.
    return std::make_unique<Op>(a.mask, a.xBorder, a.yBorder);
}

// Builds the spatial moment operator from its two orders; the "moment" row is the one that uses
// it. The moments_i_j rows further down need no such factory, because each has a class of its own
// with the orders fixed in the class name, so they are built by plain or onGrey.
template <class Op>
std::unique_ptr<COperadorBlob> withOrders(const FeatureArguments& a) {
    // p comes first and q second, as in m_pq; swapping them would give m_qp, which differs for
    // most blobs. The row documents orders from 0 to 3, and the values are passed on here without
    // a range check. The orders also fix the unit: p = 1 and q = 0 give px^(1+0+2) = px^3, while p
    // = q = 0 gives px^2, the blob's area.
    return std::make_unique<Op>(a.p, a.q);
}

// Builds an operator from two separate coordinates, used by distance_from_point. It reads the x
// and y members, not the point member that atPoint reads, so a caller offering both features has
// to fill the members that belong to the one being built.
template <class Op>
std::unique_ptr<COperadorBlob> fromXY(const FeatureArguments& a) {
    // The distance is measured from the middle of the bounding box. For a box with x from 2 to 6
    // and y from 1 to 5 the middle is (4, 3), so x = 1 and y = -1 give √(3² + 4²) = 5. A blob
    // whose centroid is off the middle of its box therefore has a distance other than the one from
    // its centroid.
    return std::make_unique<Op>(a.x, a.y);
}

// Builds an operator from a single point object, used by xy_inside. Setting x and y in the
// arguments has no effect on this factory, since it looks at the point member alone.
template <class Op>
std::unique_ptr<COperadorBlob> atPoint(const FeatureArguments& a) {
    // The point is tested against the outer boundary only, as the row's description says, so a
    // point in a hole still gives 1. The row is marked kParameters, like moment and
    // distance_from_point, although each of the three reads different members of the arguments:
    // the flag says that parameters are needed but not which ones.
    return std::make_unique<Op>(a.point);
}

// Short names for the public flags, to keep the rows below readable. kNothing marks a feature that
// is computed from the blob by itself, without image, mask or parameters, and such rows are all
// built by plain.
constexpr unsigned kNothing = kFeatureNeedsNothing;
// Marks rows that need the grey image. It appears alone for the ordinary grey measures and joined
// with kOnRequest for the weighted moment matrices, so code that looks for grey features has to
// test the bit with & and not compare the whole value: kGrey | kOnRequest is not equal to kGrey.
constexpr unsigned kGrey = kFeatureNeedsGrey;
// Marks rows that take the mask and the two border flags; each of them is built by onMask. No row
// joins it with another flag.
constexpr unsigned kMask = kFeatureNeedsMask;
// Marks rows whose result has no meaning until the caller has chosen values: the orders p and q,
// the coordinates x and y, or the point. Each of these three rows has its own factory, and that
// factory shows which members are read.
constexpr unsigned kParameters = kFeatureNeedsParameters;
// Says when a feature is measured, not what it needs, which is why it can be joined with kGrey. It
// sits on the rows of the six moment matrix families with 4 x 4 entries each: raw, central and
// normalised carry it alone, the three grey-weighted families carry it with kGrey. A new matrix
// entry without this flag would count as an ordinary feature for whoever filters on it.
constexpr unsigned kOnRequest = kFeatureOnRequest;

// Expands one row to a FeatureInfo, with the values in the order of that struct's fields; if the
// fields change, this macro and the next one are the places to adapt, not the rows. #Op turns the
// class name into the text used as className, so the string always matches the class that is
// built: CBlobGetArea gives "CBlobGetArea" and plain<CBlobGetArea>. make is the bare name of a
// factory template, completed by <Op> here. The last value says whether results are whole numbers.
#define TQCV_FEATURE(name, Op, description, unit, power, inputs, make) \
    FeatureInfo { name, #Op, description, unit, power, inputs, make<Op>, false }
// A feature whose values are whole numbers: counts, identifiers, box coordinates, flags.
#define TQCV_WHOLE_FEATURE(name, Op, description, unit, power, inputs, make) \
    FeatureInfo { name, #Op, description, unit, power, inputs, make<Op>, true }

// The power is the exponent of px in the unit and is what to calculate with, as units are spelled
// both px² and px^2: area has 2, mu20 has 4, moments_weighted_1_2 has 3, angles and ratios 0. The
// value -1 in "moment" means that it depends on p and q. Similar names can differ: a 10x10 square
// has area 81 and pixel_count 100. Index order differs too: mu20 takes x first,
// moments_central_0_2 takes the row first, and both are the sum of squared x distances.
const std::vector<FeatureInfo> kTable = {
    TQCV_WHOLE_FEATURE("id", CBlobGetID,
                       "the blob's identifier: its label in the labelling, from 1", "", 0, kNothing,
                       plain),
    TQCV_FEATURE("area", CBlobGetArea,
                 "area inside the outer boundary polygon through the boundary pixels' centres, "
                 "less that of the holes (a 10x10 square has area 81; a line or a single pixel "
                 "has 0); not scikit-image's area, which is pixel_count",
                 "px²", 2, kNothing, plain),
    TQCV_FEATURE("perimeter", CBlobGetPerimeter,
                 "length of the outer boundary polygon through the boundary pixels' centres, "
                 "plus the lengths of the holes' boundaries; not scikit-image's perimeter, which "
                 "is pixel_perimeter",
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
                 "polygon's, holes cut out): a disc of radius r gives about r; scikit-image's "
                 "major_axis_length is axis_major_length, the full axis of the pixels' ellipse",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("minor_axis_length", CBlobGetMinorAxisLength,
                 "semi-minor axis of the ellipse with the blob's second moments; scikit-image's "
                 "minor_axis_length is axis_minor_length",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("orientation", CBlobGetOrientation,
                 "angle of that ellipse in degrees, y axis downwards: between 90 and 270, or 0 "
                 "when the blob's mixed second moment is 0 or the ellipse is degenerate; not "
                 "scikit-image's orientation, which is pixel_orientation",
                 "deg", 0, kNothing, plain),
    TQCV_FEATURE("orientation_cos", CBlobGetOrientationCos,
                 "|cos(orientation)|: 1 for a horizontal ellipse", "", 0, kNothing, plain),
    TQCV_WHOLE_FEATURE("min_x", CBlobGetMinX, "smallest x of the outer boundary's pixels", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("min_y", CBlobGetMinY, "smallest y of the outer boundary's pixels", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("max_x", CBlobGetMaxX, "largest x of the outer boundary's pixels", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("max_y", CBlobGetMaxY, "largest y of the outer boundary's pixels", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("diff_x", CBlobGetDiffX,
                       "max_x - min_x: a blob one pixel wide has 0 (the pixel count across is one "
                       "more)",
                       "px", 1, kNothing, plain),
    TQCV_WHOLE_FEATURE("diff_y", CBlobGetDiffY, "max_y - min_y: a blob one pixel high has 0", "px",
                       1, kNothing, plain),
    TQCV_FEATURE("x_center", CBlobGetXCenter,
                 "middle of the bounding box, (min_x + max_x) / 2; not the centroid", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("y_center", CBlobGetYCenter,
                 "middle of the bounding box, (min_y + max_y) / 2; not the centroid", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("distance_from_point", CBlobGetDistanceFromPoint,
                 "distance of (x_center, y_center) from the point (x, y)", "px", 1, kParameters,
                 fromXY),
    TQCV_WHOLE_FEATURE("min_x_at_min_y", CBlobGetMinXatMinY,
                       "smallest x of the outer boundary's pixels on its top row", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("min_y_at_max_x", CBlobGetMinYatMaxX,
                       "smallest y of the outer boundary's pixels on its rightmost column", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("max_x_at_max_y", CBlobGetMaxXatMaxY,
                       "largest x of the outer boundary's pixels on its bottom row", "px", 1,
                       kNothing, plain),
    TQCV_WHOLE_FEATURE("max_y_at_min_x", CBlobGetMaxYatMinX,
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
    TQCV_WHOLE_FEATURE("exterior", CBlobGetExterior, "1 when extern_perimeter is above 0, else 0",
                       "", 0, kMask, onMask),
    TQCV_FEATURE("mean", CBlobGetMean,
                 "mean grey level of the blob's pixels on the grey image, holes excluded, as "
                 "OpenCV's masked mean gives it over the blob's drawn mask (intensity_mean is "
                 "scikit-image's, with NaN levels left out)",
                 "grey", 0, kGrey, onGrey),
    TQCV_FEATURE("stddev", CBlobGetStdDev,
                 "standard deviation of the grey levels over the pixels that mean takes", "grey", 0,
                 kGrey, onGrey),
    TQCV_WHOLE_FEATURE("xy_inside", CBlobGetXYInside,
                       "1 when the point lies inside or on the outer boundary (holes not tested), "
                       "else 0",
                       "", 0, kParameters, atPoint),

    // Pixel counts, holes, centroid: the blob's pixels, as labelling found them.
    TQCV_WHOLE_FEATURE(
        "pixel_count", CBlobGetPixelCount,
        "number of the blob's pixels, holes excluded (a 10x10 square has 100; its area "
        "is 81)",
        "px²", 2, kNothing, plain),
    TQCV_WHOLE_FEATURE(
        "filled_pixel_count", CBlobGetFilledPixelCount,
        "number of pixels inside the outer boundary, holes (4-connected) and what lies "
        "in them included; scikit-image's area_filled closes 8-connected holes only",
        "px²", 2, kNothing, plain),
    TQCV_WHOLE_FEATURE("hole_count", CBlobGetHoleCount,
                       "number of holes: background regions (4-connected) that the blob encloses",
                       "", 0, kNothing, plain),
    TQCV_WHOLE_FEATURE("euler_number", CBlobGetEulerNumber,
                       "1 - hole_count, the Euler number of the blob's pixels (8-connected, holes "
                       "4-connected), as scikit-image's euler_number",
                       "", 0, kNothing, plain),
    TQCV_WHOLE_FEATURE("hole_area", CBlobGetHoleArea,
                       "filled_pixel_count - pixel_count: the pixels in the holes", "px²", 2,
                       kNothing, plain),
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
                 "pixel_count / area_convex, as scikit-image's solidity: 1 for a line or a "
                 "single pixel",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("extent", CBlobGetExtent,
                 "pixel_count / area_bbox, as scikit-image's extent: 1 for a line", "", 0, kNothing,
                 plain),
    TQCV_FEATURE("equivalent_diameter", CBlobGetEquivalentDiameter,
                 "diameter of the disc of pixel_count pixels, √(4 pixel_count / π)", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("eccentricity", CBlobGetEccentricity,
                 "√(1 - inertia_tensor_eigvals_1 / inertia_tensor_eigvals_0), as scikit-image's "
                 "eccentricity: 0 for a disc or a single pixel, 1 for a straight line",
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
    TQCV_WHOLE_FEATURE(
        "grey_count", CBlobGetGreyCount,
        "number of the blob's pixels the grey measures were taken over (those in the "
        "image)",
        "", 0, kGrey, onGrey),
    TQCV_FEATURE("weighted_centroid_x", CBlobGetWeightedCentroidX,
                 "x of the centroid weighted by grey level, Σ g·x / Σ g; centroid_x when the "
                 "levels sum to 0 (scikit-image's centroid_weighted gives NaN)",
                 "px", 1, kGrey, onGrey),
    TQCV_FEATURE("weighted_centroid_y", CBlobGetWeightedCentroidY,
                 "y of the centroid weighted by grey level, Σ g·y / Σ g", "px", 1, kGrey, onGrey),

    // Region measures of the pixels, as scikit-image's regionprops and ImageJ define them.
    TQCV_WHOLE_FEATURE("area_bbox", CBlobGetAreaBbox,
                       "pixels of the bounding box, (max_x - min_x + 1)(max_y - min_y + 1)", "px²",
                       2, kNothing, plain),
    TQCV_WHOLE_FEATURE("area_convex", CBlobGetAreaConvex,
                       "pixels whose centres lie inside or on the convex hull of the pixels' edge "
                       "midpoints (the convex image)",
                       "px²", 2, kNothing, plain),
    TQCV_WHOLE_FEATURE("area_filled", CBlobGetAreaFilled,
                       "pixel_count plus the background pixels from which no 8-connected path of "
                       "background leads out of the box",
                       "px²", 2, kNothing, plain),
    TQCV_FEATURE("axis_major_length", CBlobGetAxisMajorLength,
                 "4 √inertia_tensor_eigvals_0: the full major axis of the ellipse with the pixels' "
                 "second moments (a disc of radius r gives about 2r)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("axis_minor_length", CBlobGetAxisMinorLength,
                 "4 √inertia_tensor_eigvals_1: the full minor axis of that ellipse (0 for a "
                 "straight line of pixels)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("centroid_local_x", CBlobGetCentroidLocalX,
                 "centroid_x - min_x: the centroid in the box", "px", 1, kNothing, plain),
    TQCV_FEATURE("centroid_local_y", CBlobGetCentroidLocalY, "centroid_y - min_y", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("inertia_tensor_0_0", CBlobGetInertiaTensor00,
                 "mu20 / pixel_count, the spread along x (scikit-image's order: entry 0 belongs to "
                 "the rows' axis, about which this spread turns)",
                 "px²", 2, kNothing, plain),
    TQCV_FEATURE("inertia_tensor_0_1", CBlobGetInertiaTensor01, "-mu11 / pixel_count", "px²", 2,
                 kNothing, plain),
    TQCV_FEATURE("inertia_tensor_1_0", CBlobGetInertiaTensor10,
                 "-mu11 / pixel_count (the tensor is symmetric)", "px²", 2, kNothing, plain),
    TQCV_FEATURE("inertia_tensor_1_1", CBlobGetInertiaTensor11,
                 "mu02 / pixel_count, the spread along y", "px²", 2, kNothing, plain),
    TQCV_FEATURE("inertia_tensor_eigvals_0", CBlobGetInertiaTensorEigvals0,
                 "larger eigenvalue of the inertia tensor", "px²", 2, kNothing, plain),
    TQCV_FEATURE("inertia_tensor_eigvals_1", CBlobGetInertiaTensorEigvals1,
                 "smaller eigenvalue of the inertia tensor, never below 0", "px²", 2, kNothing,
                 plain),
    TQCV_FEATURE("pixel_orientation", CBlobGetPixelOrientation,
                 "angle in radians between the rows' axis (y, downwards) and the major axis, from "
                 "-π/2 to π/2, positive towards +x: scikit-image's orientation",
                 "rad", 0, kNothing, plain),
    TQCV_FEATURE("pixel_perimeter", CBlobGetPixelPerimeter,
                 "perimeter of the border pixels (those with a 4-neighbour outside, holes' borders "
                 "included), each weighted 1, √2 or (1 + √2)/2 by its border neighbours: "
                 "scikit-image's perimeter",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("perimeter_crofton", CBlobGetPerimeterCrofton,
                 "Crofton perimeter from the 2x2 windows of the pixels in four directions", "px", 1,
                 kNothing, plain),
    TQCV_FEATURE("feret_diameter_max", CBlobGetFeretDiameterMax,
                 "largest distance between two edge midpoints of the convex image's border pixels "
                 "(unlike feret_max, which takes pixel centres)",
                 "px", 1, kNothing, plain),
    TQCV_FEATURE("aspect_ratio", CBlobGetAspectRatio,
                 "major / minor axis of ImageJ's fitted ellipse: the pixels taken as unit squares "
                 "(second moments plus 1/12), so 10 for a line of 10 pixels and 1 for one pixel",
                 "", 0, kNothing, plain),
    TQCV_FEATURE("roundness", CBlobGetRoundness,
                 "ImageJ's roundness 4 pixel_count / (π major²) of that ellipse (of pixel_count's "
                 "area), 1 / aspect_ratio",
                 "", 0, kNothing, plain),

    // Grey region measures.
    TQCV_FEATURE("intensity_mean", CBlobGetIntensityMean,
                 "mean grey level of the blob's pixels, grey_sum / grey_count: scikit-image's "
                 "intensity_mean (NaN levels left out)",
                 "grey", 0, kGrey, onGrey),
    TQCV_FEATURE(
        "grey_mode", CBlobGetGreyMode,
        "most frequent grey level of the blob's pixels, the smallest of equally frequent ones",
        "grey", 0, kGrey, onGrey),
    TQCV_FEATURE("grey_skewness", CBlobGetGreySkewness,
                 "skewness of the grey levels as ImageJ gives it, m3 / m2^1.5 of the central "
                 "moments (NaN when the levels are all equal)",
                 "", 0, kGrey, onGrey),
    TQCV_FEATURE(
        "grey_kurtosis", CBlobGetGreyKurtosis,
        "excess kurtosis as ImageJ gives it, m4 / m2² - 3 (NaN when the levels are all equal)", "",
        0, kGrey, onGrey),
    TQCV_FEATURE(
        "centroid_weighted_local_x", CBlobGetCentroidWeightedLocalX,
        "weighted_centroid_x - min_x, as scikit-image gives it: NaN when the levels sum to 0", "px",
        1, kGrey, onGrey),
    TQCV_FEATURE("centroid_weighted_local_y", CBlobGetCentroidWeightedLocalY,
                 "weighted_centroid_y - min_y, NaN when the levels sum to 0", "px", 1, kGrey,
                 onGrey),
    TQCV_FEATURE("weighted_hu1", CBlobGetWeightedHuMoment1,
                 "Hu's invariant 1 of the grey-weighted moments, as hu1 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu2", CBlobGetWeightedHuMoment2,
                 "Hu's invariant 2 of the grey-weighted moments, as hu2 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu3", CBlobGetWeightedHuMoment3,
                 "Hu's invariant 3 of the grey-weighted moments, as hu3 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu4", CBlobGetWeightedHuMoment4,
                 "Hu's invariant 4 of the grey-weighted moments, as hu4 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu5", CBlobGetWeightedHuMoment5,
                 "Hu's invariant 5 of the grey-weighted moments, as hu5 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu6", CBlobGetWeightedHuMoment6,
                 "Hu's invariant 6 of the grey-weighted moments, as hu6 (x the column)", "", 0,
                 kGrey, onGrey),
    TQCV_FEATURE("weighted_hu7", CBlobGetWeightedHuMoment7,
                 "Hu's invariant 7 of the grey-weighted moments, as hu7 (x the column), the sign "
                 "of scikit-image's moments_weighted_hu_6 reversed",
                 "", 0, kGrey, onGrey),

    // The moment matrices' entries, measured when asked for by name.
    TQCV_FEATURE("moments_0_0", CBlobGetMoments00,
                 "raw moment Σ r^0 c^0 over the pixels, r and c the row and column in the box",
                 "px^2", 2, kOnRequest, plain),
    TQCV_FEATURE("moments_0_1", CBlobGetMoments01,
                 "raw moment Σ r^0 c^1 over the pixels, r and c the row and column in the box",
                 "px^3", 3, kOnRequest, plain),
    TQCV_FEATURE("moments_0_2", CBlobGetMoments02,
                 "raw moment Σ r^0 c^2 over the pixels, r and c the row and column in the box",
                 "px^4", 4, kOnRequest, plain),
    TQCV_FEATURE("moments_0_3", CBlobGetMoments03,
                 "raw moment Σ r^0 c^3 over the pixels, r and c the row and column in the box",
                 "px^5", 5, kOnRequest, plain),
    TQCV_FEATURE("moments_1_0", CBlobGetMoments10,
                 "raw moment Σ r^1 c^0 over the pixels, r and c the row and column in the box",
                 "px^3", 3, kOnRequest, plain),
    TQCV_FEATURE("moments_1_1", CBlobGetMoments11,
                 "raw moment Σ r^1 c^1 over the pixels, r and c the row and column in the box",
                 "px^4", 4, kOnRequest, plain),
    TQCV_FEATURE("moments_1_2", CBlobGetMoments12,
                 "raw moment Σ r^1 c^2 over the pixels, r and c the row and column in the box",
                 "px^5", 5, kOnRequest, plain),
    TQCV_FEATURE("moments_1_3", CBlobGetMoments13,
                 "raw moment Σ r^1 c^3 over the pixels, r and c the row and column in the box",
                 "px^6", 6, kOnRequest, plain),
    TQCV_FEATURE("moments_2_0", CBlobGetMoments20,
                 "raw moment Σ r^2 c^0 over the pixels, r and c the row and column in the box",
                 "px^4", 4, kOnRequest, plain),
    TQCV_FEATURE("moments_2_1", CBlobGetMoments21,
                 "raw moment Σ r^2 c^1 over the pixels, r and c the row and column in the box",
                 "px^5", 5, kOnRequest, plain),
    TQCV_FEATURE("moments_2_2", CBlobGetMoments22,
                 "raw moment Σ r^2 c^2 over the pixels, r and c the row and column in the box",
                 "px^6", 6, kOnRequest, plain),
    TQCV_FEATURE("moments_2_3", CBlobGetMoments23,
                 "raw moment Σ r^2 c^3 over the pixels, r and c the row and column in the box",
                 "px^7", 7, kOnRequest, plain),
    TQCV_FEATURE("moments_3_0", CBlobGetMoments30,
                 "raw moment Σ r^3 c^0 over the pixels, r and c the row and column in the box",
                 "px^5", 5, kOnRequest, plain),
    TQCV_FEATURE("moments_3_1", CBlobGetMoments31,
                 "raw moment Σ r^3 c^1 over the pixels, r and c the row and column in the box",
                 "px^6", 6, kOnRequest, plain),
    TQCV_FEATURE("moments_3_2", CBlobGetMoments32,
                 "raw moment Σ r^3 c^2 over the pixels, r and c the row and column in the box",
                 "px^7", 7, kOnRequest, plain),
    TQCV_FEATURE("moments_3_3", CBlobGetMoments33,
                 "raw moment Σ r^3 c^3 over the pixels, r and c the row and column in the box",
                 "px^8", 8, kOnRequest, plain),
    TQCV_FEATURE("moments_central_0_0", CBlobGetMomentsCentral00,
                 "central moment Σ (r - r̄)^0 (c - c̄)^0 over the pixels", "px^2", 2, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_0_1", CBlobGetMomentsCentral01,
                 "central moment Σ (r - r̄)^0 (c - c̄)^1 over the pixels", "px^3", 3, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_0_2", CBlobGetMomentsCentral02,
                 "central moment Σ (r - r̄)^0 (c - c̄)^2 over the pixels", "px^4", 4, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_0_3", CBlobGetMomentsCentral03,
                 "central moment Σ (r - r̄)^0 (c - c̄)^3 over the pixels", "px^5", 5, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_1_0", CBlobGetMomentsCentral10,
                 "central moment Σ (r - r̄)^1 (c - c̄)^0 over the pixels", "px^3", 3, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_1_1", CBlobGetMomentsCentral11,
                 "central moment Σ (r - r̄)^1 (c - c̄)^1 over the pixels", "px^4", 4, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_1_2", CBlobGetMomentsCentral12,
                 "central moment Σ (r - r̄)^1 (c - c̄)^2 over the pixels", "px^5", 5, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_1_3", CBlobGetMomentsCentral13,
                 "central moment Σ (r - r̄)^1 (c - c̄)^3 over the pixels", "px^6", 6, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_2_0", CBlobGetMomentsCentral20,
                 "central moment Σ (r - r̄)^2 (c - c̄)^0 over the pixels", "px^4", 4, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_2_1", CBlobGetMomentsCentral21,
                 "central moment Σ (r - r̄)^2 (c - c̄)^1 over the pixels", "px^5", 5, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_2_2", CBlobGetMomentsCentral22,
                 "central moment Σ (r - r̄)^2 (c - c̄)^2 over the pixels", "px^6", 6, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_2_3", CBlobGetMomentsCentral23,
                 "central moment Σ (r - r̄)^2 (c - c̄)^3 over the pixels", "px^7", 7, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_3_0", CBlobGetMomentsCentral30,
                 "central moment Σ (r - r̄)^3 (c - c̄)^0 over the pixels", "px^5", 5, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_3_1", CBlobGetMomentsCentral31,
                 "central moment Σ (r - r̄)^3 (c - c̄)^1 over the pixels", "px^6", 6, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_3_2", CBlobGetMomentsCentral32,
                 "central moment Σ (r - r̄)^3 (c - c̄)^2 over the pixels", "px^7", 7, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_central_3_3", CBlobGetMomentsCentral33,
                 "central moment Σ (r - r̄)^3 (c - c̄)^3 over the pixels", "px^8", 8, kOnRequest,
                 plain),
    TQCV_FEATURE("moments_normalized_0_0", CBlobGetMomentsNormalized00,
                 "normalised central moment moments_central_0_0 / pixel_count^((0 + 0)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_0_1", CBlobGetMomentsNormalized01,
                 "normalised central moment moments_central_0_1 / pixel_count^((0 + 1)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_0_2", CBlobGetMomentsNormalized02,
                 "normalised central moment moments_central_0_2 / pixel_count^((0 + 2)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_0_3", CBlobGetMomentsNormalized03,
                 "normalised central moment moments_central_0_3 / pixel_count^((0 + 3)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_1_0", CBlobGetMomentsNormalized10,
                 "normalised central moment moments_central_1_0 / pixel_count^((1 + 0)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_1_1", CBlobGetMomentsNormalized11,
                 "normalised central moment moments_central_1_1 / pixel_count^((1 + 1)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_1_2", CBlobGetMomentsNormalized12,
                 "normalised central moment moments_central_1_2 / pixel_count^((1 + 2)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_1_3", CBlobGetMomentsNormalized13,
                 "normalised central moment moments_central_1_3 / pixel_count^((1 + 3)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_2_0", CBlobGetMomentsNormalized20,
                 "normalised central moment moments_central_2_0 / pixel_count^((2 + 0)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_2_1", CBlobGetMomentsNormalized21,
                 "normalised central moment moments_central_2_1 / pixel_count^((2 + 1)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_2_2", CBlobGetMomentsNormalized22,
                 "normalised central moment moments_central_2_2 / pixel_count^((2 + 2)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_2_3", CBlobGetMomentsNormalized23,
                 "normalised central moment moments_central_2_3 / pixel_count^((2 + 3)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_3_0", CBlobGetMomentsNormalized30,
                 "normalised central moment moments_central_3_0 / pixel_count^((3 + 0)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_3_1", CBlobGetMomentsNormalized31,
                 "normalised central moment moments_central_3_1 / pixel_count^((3 + 1)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_3_2", CBlobGetMomentsNormalized32,
                 "normalised central moment moments_central_3_2 / pixel_count^((3 + 2)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_normalized_3_3", CBlobGetMomentsNormalized33,
                 "normalised central moment moments_central_3_3 / pixel_count^((3 + 3)/2 + 1), NaN "
                 "for i + j < 2",
                 "", 0, kOnRequest, plain),
    TQCV_FEATURE("moments_weighted_0_0", CBlobGetMomentsWeighted00,
                 "grey-weighted raw moment Σ g r^0 c^0 over the pixels, r and c in the box", "grey",
                 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_0_1", CBlobGetMomentsWeighted01,
                 "grey-weighted raw moment Σ g r^0 c^1 over the pixels, r and c in the box",
                 "px^1·grey", 1, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_0_2", CBlobGetMomentsWeighted02,
                 "grey-weighted raw moment Σ g r^0 c^2 over the pixels, r and c in the box",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_0_3", CBlobGetMomentsWeighted03,
                 "grey-weighted raw moment Σ g r^0 c^3 over the pixels, r and c in the box",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_1_0", CBlobGetMomentsWeighted10,
                 "grey-weighted raw moment Σ g r^1 c^0 over the pixels, r and c in the box",
                 "px^1·grey", 1, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_1_1", CBlobGetMomentsWeighted11,
                 "grey-weighted raw moment Σ g r^1 c^1 over the pixels, r and c in the box",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_1_2", CBlobGetMomentsWeighted12,
                 "grey-weighted raw moment Σ g r^1 c^2 over the pixels, r and c in the box",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_1_3", CBlobGetMomentsWeighted13,
                 "grey-weighted raw moment Σ g r^1 c^3 over the pixels, r and c in the box",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_2_0", CBlobGetMomentsWeighted20,
                 "grey-weighted raw moment Σ g r^2 c^0 over the pixels, r and c in the box",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_2_1", CBlobGetMomentsWeighted21,
                 "grey-weighted raw moment Σ g r^2 c^1 over the pixels, r and c in the box",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_2_2", CBlobGetMomentsWeighted22,
                 "grey-weighted raw moment Σ g r^2 c^2 over the pixels, r and c in the box",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_2_3", CBlobGetMomentsWeighted23,
                 "grey-weighted raw moment Σ g r^2 c^3 over the pixels, r and c in the box",
                 "px^5·grey", 5, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_3_0", CBlobGetMomentsWeighted30,
                 "grey-weighted raw moment Σ g r^3 c^0 over the pixels, r and c in the box",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_3_1", CBlobGetMomentsWeighted31,
                 "grey-weighted raw moment Σ g r^3 c^1 over the pixels, r and c in the box",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_3_2", CBlobGetMomentsWeighted32,
                 "grey-weighted raw moment Σ g r^3 c^2 over the pixels, r and c in the box",
                 "px^5·grey", 5, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_3_3", CBlobGetMomentsWeighted33,
                 "grey-weighted raw moment Σ g r^3 c^3 over the pixels, r and c in the box",
                 "px^6·grey", 6, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_0_0", CBlobGetMomentsWeightedCentral00,
                 "grey-weighted central moment Σ g (r - r̄)^0 (c - c̄)^0 about the weighted centroid",
                 "grey", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_0_1", CBlobGetMomentsWeightedCentral01,
                 "grey-weighted central moment Σ g (r - r̄)^0 (c - c̄)^1 about the weighted centroid",
                 "px^1·grey", 1, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_0_2", CBlobGetMomentsWeightedCentral02,
                 "grey-weighted central moment Σ g (r - r̄)^0 (c - c̄)^2 about the weighted centroid",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_0_3", CBlobGetMomentsWeightedCentral03,
                 "grey-weighted central moment Σ g (r - r̄)^0 (c - c̄)^3 about the weighted centroid",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_1_0", CBlobGetMomentsWeightedCentral10,
                 "grey-weighted central moment Σ g (r - r̄)^1 (c - c̄)^0 about the weighted centroid",
                 "px^1·grey", 1, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_1_1", CBlobGetMomentsWeightedCentral11,
                 "grey-weighted central moment Σ g (r - r̄)^1 (c - c̄)^1 about the weighted centroid",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_1_2", CBlobGetMomentsWeightedCentral12,
                 "grey-weighted central moment Σ g (r - r̄)^1 (c - c̄)^2 about the weighted centroid",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_1_3", CBlobGetMomentsWeightedCentral13,
                 "grey-weighted central moment Σ g (r - r̄)^1 (c - c̄)^3 about the weighted centroid",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_2_0", CBlobGetMomentsWeightedCentral20,
                 "grey-weighted central moment Σ g (r - r̄)^2 (c - c̄)^0 about the weighted centroid",
                 "px^2·grey", 2, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_2_1", CBlobGetMomentsWeightedCentral21,
                 "grey-weighted central moment Σ g (r - r̄)^2 (c - c̄)^1 about the weighted centroid",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_2_2", CBlobGetMomentsWeightedCentral22,
                 "grey-weighted central moment Σ g (r - r̄)^2 (c - c̄)^2 about the weighted centroid",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_2_3", CBlobGetMomentsWeightedCentral23,
                 "grey-weighted central moment Σ g (r - r̄)^2 (c - c̄)^3 about the weighted centroid",
                 "px^5·grey", 5, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_3_0", CBlobGetMomentsWeightedCentral30,
                 "grey-weighted central moment Σ g (r - r̄)^3 (c - c̄)^0 about the weighted centroid",
                 "px^3·grey", 3, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_3_1", CBlobGetMomentsWeightedCentral31,
                 "grey-weighted central moment Σ g (r - r̄)^3 (c - c̄)^1 about the weighted centroid",
                 "px^4·grey", 4, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_3_2", CBlobGetMomentsWeightedCentral32,
                 "grey-weighted central moment Σ g (r - r̄)^3 (c - c̄)^2 about the weighted centroid",
                 "px^5·grey", 5, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_central_3_3", CBlobGetMomentsWeightedCentral33,
                 "grey-weighted central moment Σ g (r - r̄)^3 (c - c̄)^3 about the weighted centroid",
                 "px^6·grey", 6, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_0_0", CBlobGetMomentsWeightedNormalized00,
                 "grey-weighted normalised moment moments_weighted_central_0_0 / "
                 "moments_weighted_central_0_0^((0 + 0)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_0_1", CBlobGetMomentsWeightedNormalized01,
                 "grey-weighted normalised moment moments_weighted_central_0_1 / "
                 "moments_weighted_central_0_0^((0 + 1)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_0_2", CBlobGetMomentsWeightedNormalized02,
                 "grey-weighted normalised moment moments_weighted_central_0_2 / "
                 "moments_weighted_central_0_0^((0 + 2)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_0_3", CBlobGetMomentsWeightedNormalized03,
                 "grey-weighted normalised moment moments_weighted_central_0_3 / "
                 "moments_weighted_central_0_0^((0 + 3)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_1_0", CBlobGetMomentsWeightedNormalized10,
                 "grey-weighted normalised moment moments_weighted_central_1_0 / "
                 "moments_weighted_central_0_0^((1 + 0)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_1_1", CBlobGetMomentsWeightedNormalized11,
                 "grey-weighted normalised moment moments_weighted_central_1_1 / "
                 "moments_weighted_central_0_0^((1 + 1)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_1_2", CBlobGetMomentsWeightedNormalized12,
                 "grey-weighted normalised moment moments_weighted_central_1_2 / "
                 "moments_weighted_central_0_0^((1 + 2)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_1_3", CBlobGetMomentsWeightedNormalized13,
                 "grey-weighted normalised moment moments_weighted_central_1_3 / "
                 "moments_weighted_central_0_0^((1 + 3)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_2_0", CBlobGetMomentsWeightedNormalized20,
                 "grey-weighted normalised moment moments_weighted_central_2_0 / "
                 "moments_weighted_central_0_0^((2 + 0)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_2_1", CBlobGetMomentsWeightedNormalized21,
                 "grey-weighted normalised moment moments_weighted_central_2_1 / "
                 "moments_weighted_central_0_0^((2 + 1)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_2_2", CBlobGetMomentsWeightedNormalized22,
                 "grey-weighted normalised moment moments_weighted_central_2_2 / "
                 "moments_weighted_central_0_0^((2 + 2)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_2_3", CBlobGetMomentsWeightedNormalized23,
                 "grey-weighted normalised moment moments_weighted_central_2_3 / "
                 "moments_weighted_central_0_0^((2 + 3)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_3_0", CBlobGetMomentsWeightedNormalized30,
                 "grey-weighted normalised moment moments_weighted_central_3_0 / "
                 "moments_weighted_central_0_0^((3 + 0)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_3_1", CBlobGetMomentsWeightedNormalized31,
                 "grey-weighted normalised moment moments_weighted_central_3_1 / "
                 "moments_weighted_central_0_0^((3 + 1)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_3_2", CBlobGetMomentsWeightedNormalized32,
                 "grey-weighted normalised moment moments_weighted_central_3_2 / "
                 "moments_weighted_central_0_0^((3 + 2)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),
    TQCV_FEATURE("moments_weighted_normalized_3_3", CBlobGetMomentsWeightedNormalized33,
                 "grey-weighted normalised moment moments_weighted_central_3_3 / "
                 "moments_weighted_central_0_0^((3 + 3)/2 + 1), NaN for i + j < 2",
                 "", 0, kGrey | kOnRequest, onGrey),

    // The border, for leaving out blobs cut by the image's edge or the mask's.
    TQCV_WHOLE_FEATURE(
        "touches_border", CBlobGetTouchesBorder,
        "1 when a pixel of the outer boundary lies on the image border (per flag; both "
        "flags on unless given) or next to a zero pixel of the mask, else 0; unlike exterior, "
        "one pixel counts",
        "", 0, kMask, onMask),
};

#undef TQCV_WHOLE_FEATURE
#undef TQCV_FEATURE

// Compares two C strings without regard to letter case, so that findFeature accepts "Area", "AREA"
// and "cblobgetarea" alike. Both pointers must be non-null, as they are read at once; findFeature
// checks the caller's name beforehand, and the table's strings are literals. Characters are
// compared one byte at a time through tolower, which follows the current C locale; feature and
// class names use plain ASCII letters, digits and underscores.
bool equalIgnoringCase(const char* a, const char* b) {
    // Runs while both strings still have characters, so neither is read past its terminator. The
    // casts to unsigned char are needed because tolower is defined only for values of unsigned
    // char and EOF: where char is signed, a byte of a UTF-8 character typed by a user would
    // otherwise arrive as a negative number, which is undefined behaviour.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends when at least one string is finished, so the two current characters are equal
    // only if both are at their terminator. This is what keeps a prefix from matching: for "area"
    // against "area_bbox" the loop passes four equal letters, then compares the terminator with
    // '_' and returns false. For "HU1" against "hu1" both stand at the terminator and the result
    // is true.
    return *a == *b;
}

}  // namespace

// Gives access to the one table without copying it. The vector is const and never changes size, so
// references and pointers to its rows stay valid as long as the table exists, and rows are always
// met in the order they are written above. The table is filled during the start-up initialisation
// of this source file, so callers should read it from code that runs after that, not from the
// initialiser of another global object.
const std::vector<FeatureInfo>& featureTable() { return kTable; }

// Supplies the starting arguments for one feature, which a caller then completes with the image,
// mask or parameters named by the row's flags before passing them to its factory. Going through
// this function instead of creating a FeatureArguments directly matters for touches_border, whose
// border flags differ from the general defaults; its row promises that both are on unless given.
FeatureArguments defaultArguments(const FeatureInfo& feature) {
    // For every feature but touches_border this default-constructed object is returned unchanged,
    // so their defaults are set by FeatureArguments itself. The special case is recognised by
    // class name, and strcmp can be exact because className comes from the table and not from user
    // input. If the class is renamed, the macro changes the table's string by itself, but the
    // literal in this test must be changed by hand, or the flags would quietly stay at the general
    // defaults.
    FeatureArguments arguments;
    // A blob "touches the border" when it touches any of the image's borders.
    if (std::strcmp(feature.className, "CBlobGetTouchesBorder") == 0)
        arguments.xBorder = arguments.yBorder = true;
    // Returned by value, so each caller gets its own set to modify without touching the table or
    // another caller's arguments. For touches_border the flags set above remain ordinary values: a
    // caller who wants the mask alone to count can switch one or both off afterwards.
    return arguments;
}

// Looks a feature up by its short name or by its operator's class name, in any letter case, so
// "pixel_count" and "CBlobGetPixelCount" lead to the same row. The whole name must match; nothing
// is trimmed and no partial names are accepted, so "pixel-count" or "pixel" finds nothing. The
// returned pointer refers to a row of the shared table: the caller must not delete it, and must
// test it for null before use.
const FeatureInfo* findFeature(const char* name) {
    // A null name is treated as an unknown feature. The test has to come before the loop, because
    // equalIgnoringCase reads the first character of its arguments without checking the pointers.
    if (!name) return nullptr;
    // Walks the rows in table order and tries both names of a row before going on to the next. The
    // loop variable has to be a reference: its address is returned, and with a copy that address
    // would be dangling once the function returned. The first match wins, so a new row must not
    // repeat an existing name or class, or it could not be reached from here. Short names and
    // class names cannot be confused, since the class names all begin with CBlobGet and no short
    // name does.
    for (const FeatureInfo& f : kTable)
        if (equalIgnoringCase(name, f.name) || equalIgnoringCase(name, f.className)) return &f;
    // An unknown name is an ordinary outcome, reported by a null pointer and not by an exception,
    // so the message to the user is left to the caller. It is reached only after every row has
    // been compared under both names.
    return nullptr;
}

}  // namespace tqcv
