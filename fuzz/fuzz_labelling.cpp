// Fuzzes component labelling and everything built on its blobs: images of 1 to 64 pixels a
// side with arbitrary pixels, row steps, regions of interest and depths, an optional mask
// (sometimes of another size or depth), any background value. The result is checked against an
// independent model (blob_oracle.hpp): regions by flood fill, each contour against the pixels of
// the boundary it must trace, and every feature with a simple direct computation against it;
// then the blobs are measured, copied and joined, and the sets filtered, ranked and reported.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

#include "blob_access.hpp"
#include "blob_operators.hpp"
#include "blob_oracle.hpp"
#include "fuzz_images.hpp"
#include "fuzz_input.hpp"

using tqcv::fuzz::ByteReader;
using tqcv::fuzz::require;

namespace {

using tqcv::fuzz::Point;
using tqcv::fuzz::PointSet;
using tqcv::fuzz::Region;
using tqcv::fuzz::RegionModel;
using Chain = CBlobTestAccess::Chain;

// The foreground that labelling must see: pixels that differ from the background and are not
// masked out.
RegionModel modelOf(const tqcv::fuzz::ByteImage& image, const tqcv::fuzz::ByteImage* mask,
                    unsigned char background, int connectivity = 8) {
    std::vector<char> fg(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            fg[static_cast<size_t>(y) * image.width() + x] =
                image.at(x, y) != background && (!mask || mask->at(x, y) != 0);
    return RegionModel(image.width(), image.height(), std::move(fg), connectivity);
}

// One traced boundary: it starts where expected, every step stays in the blob's region, the
// pixels it passes are exactly the boundary's pixels, and it closes by repeating its first step
// (the walk is back at the start one code before the end, and the last code is the first).
void checkChain(const Chain& chain, Point start, const PointSet& border, const RegionModel& model,
                int region, const char* which) {
    require(chain.hasSequence, which, region);
    require(chain.start.x == start.x && chain.start.y == start.y, "contour starts where expected",
            chain.start.x * 1000 + chain.start.y, start.x * 1000 + start.y);
    const int n = static_cast<int>(chain.codes.size());
    PointSet passed{start};
    Point p = start;
    for (int i = 0; i < n; ++i) {
        const int code = chain.codes[i];
        require(code >= 0, "chain code in 0..7", code, i);
        p.x += tqcv::fuzz::kStepX[code];
        p.y += tqcv::fuzz::kStepY[code];
        require(model.regionAt(p.x, p.y) == region, "chain step stays in its region", p.x, p.y);
        passed.insert(p);
        if (i == n - 2)
            require(p == start, "the walk is back at its start before the repeated step", p.x, p.y);
    }
    require(passed == border, "contour pixels are the region's boundary pixels",
            static_cast<long>(passed.size()), static_cast<long>(border.size()));
    if (n > 0)
        require(chain.codes[n - 1] == chain.codes[0], "last chain code repeats the first",
                chain.codes[0], chain.codes[n - 1]);
}

void checkLabelling(Blob_vector& blobs, const RegionModel& model) {
    const std::vector<Region>& regions = model.regions();
    require(blobs.size() == regions.size(), "blob count equals the region count",
            static_cast<long>(blobs.size()), static_cast<long>(regions.size()));
    for (size_t i = 0; i < blobs.size(); ++i) {
        CBlob& blob = *blobs[i];
        const Region& r = regions[i];
        const int id = static_cast<int>(i);
        require(blob.GetID() == i + 1, "identifiers 1..n in order", blob.GetID(), i + 1);
        const Chain outer = CBlobTestAccess::external(blob);
        checkChain(outer, r.first, r.outerBorder, model, id, "outer contour has codes");
        require(!outer.codes.empty() || r.pixels.size() == 1, "only a lone pixel has no codes", id,
                static_cast<long>(r.pixels.size()));
        const std::vector<Chain> holes = CBlobTestAccess::holes(blob);
        require(holes.size() == r.holes.size(), "one hole contour per enclosed background region",
                static_cast<long>(holes.size()), static_cast<long>(r.holes.size()));
        for (size_t k = 0; k < holes.size(); ++k) {
            const Point above{r.holes[k].first.x, r.holes[k].first.y - 1};
            checkChain(holes[k], above, r.holes[k].border, model, id, "hole contour has codes");
            require(!holes[k].codes.empty(), "a hole contour has codes", id, static_cast<long>(k));
        }
    }
}

bool near(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// What each feature operator must give for one blob, computed from the region's pixels and the
// decoded chains; features without a simple direct computation (the ellipse's) are absent.
struct Expected {
    std::vector<std::pair<const char*, double>> values;
    void add(const char* className, double v) { values.emplace_back(className, v); }
};

struct MeasureInputs {
    const tqcv::fuzz::ByteImage* grey;
    IplImage* mask;  // 8-bit, image-sized, for the border measures; may be null
    bool xBorder, yBorder;
    double x, y;         // the distance feature's point
    CvPoint2D32f point;  // the inside test's point
    int width, height;
    int connectivity = 8;  // of the blobs measured
};

Expected expectedValues(CBlob& blob, const Region& r, const MeasureInputs& in) {
    const Chain outerChain = CBlobTestAccess::external(blob);
    // A boundary without codes is its start pixel, one point (a lone pixel's blob).
    const Point start{outerChain.start.x, outerChain.start.y};
    const std::vector<Point> outer = outerChain.codes.empty()
                                         ? std::vector<Point>{start}
                                         : tqcv::fuzz::decodeChain(start, outerChain.codes);
    double area = std::fabs(tqcv::fuzz::twiceSignedArea(outer)) / 2;
    double perimeter = outer.empty() ? 0 : tqcv::fuzz::closedLength(outer);
    for (const Chain& hole : CBlobTestAccess::holes(blob)) {
        const std::vector<Point> points =
            tqcv::fuzz::decodeChain({hole.start.x, hole.start.y}, hole.codes);
        area -= std::fabs(tqcv::fuzz::twiceSignedArea(points)) / 2;
        perimeter += points.empty() ? 0 : tqcv::fuzz::closedLength(points);
    }

    Expected e;
    e.add("CBlobGetID", static_cast<double>(blob.GetID()));
    e.add("CBlobGetArea", area);
    e.add("CBlobGetPerimeter", perimeter);
    e.add("CBlobGetCompactness",
          area == 0 ? 0 : perimeter * perimeter / (area * 12.566370614359172));
    // The rectangle with this perimeter and area.
    const double t = perimeter * perimeter - 16 * area;
    const double l = (perimeter + (t > 0 ? std::sqrt(t) : 0)) * 0.25;
    const double b = l > 0 ? area / l : 0;
    e.add("CBlobGetLength", l <= 0 ? 0 : std::max(l, b));
    e.add("CBlobGetBreadth", l <= 0 ? 0 : std::min(l, b));
    e.add("CBlobGetElongation", l <= 0 ? 0 : std::max(l, b) / std::min(l, b));

    // The box spans the extreme coordinates of the outer boundary (a lone pixel's is the pixel).
    const bool points = !outer.empty();
    const double minX = points ? r.minX : 0, maxX = points ? r.maxX : 0;
    const double minY = points ? r.minY : 0, maxY = points ? r.maxY : 0;
    e.add("CBlobGetMinX", minX);
    e.add("CBlobGetMinY", minY);
    e.add("CBlobGetMaxX", maxX);
    e.add("CBlobGetMaxY", maxY);
    e.add("CBlobGetDiffX", maxX - minX);
    e.add("CBlobGetDiffY", maxY - minY);
    const double xCentre = (minX + maxX) / 2, yCentre = (minY + maxY) / 2;
    e.add("CBlobGetXCenter", xCentre);
    e.add("CBlobGetYCenter", yCentre);
    e.add("CBlobGetDistanceFromPoint", std::hypot(in.x - xCentre, in.y - yCentre));

    // Extreme points on the box's sides, from the region's own pixels there.
    double minXatMinY = 2147483647.0, minYatMaxX = 2147483647.0;
    double maxXatMaxY = -2147483648.0, maxYatMinX = -2147483648.0;
    if (points) {
        for (const Point& p : r.pixels) {
            if (p.y == r.minY) minXatMinY = std::min<double>(minXatMinY, p.x);
            if (p.x == r.maxX) minYatMaxX = std::min<double>(minYatMaxX, p.y);
            if (p.y == r.maxY) maxXatMaxY = std::max<double>(maxXatMaxY, p.x);
            if (p.x == r.minX) maxYatMinX = std::max<double>(maxYatMinX, p.y);
        }
    }
    e.add("CBlobGetMinXatMinY", minXatMinY);
    e.add("CBlobGetMinYatMaxX", minYatMaxX);
    e.add("CBlobGetMaxXatMaxY", maxXatMaxY);
    e.add("CBlobGetMaxYatMinX", maxYatMinX);

    const std::vector<Point> hull = tqcv::fuzz::convexHull(outer);
    const double hullPerimeter = hull.size() < 2 ? 0 : tqcv::fuzz::closedLength(hull);
    e.add("CBlobGetHullArea", std::fabs(tqcv::fuzz::twiceSignedArea(hull)) / 2);
    e.add("CBlobGetHullPerimeter", hullPerimeter);
    e.add("CBlobGetRoughness", hullPerimeter == 0 ? 0 : perimeter / hullPerimeter);

    // The border length over the points the mask or the image border selects.
    const IplImage* mask = in.mask;
    auto selected = [&](const Point& p) {
        if (in.xBorder && (p.x == 0 || p.x == in.width - 1)) return true;
        if (in.yBorder && (p.y == 0 || p.y == in.height - 1)) return true;
        if (!mask) return false;
        for (int y = std::max(p.y - 1, 0); y <= std::min(p.y + 1, mask->height - 1); ++y)
            for (int x = std::max(p.x - 1, 0); x <= std::min(p.x + 1, mask->width - 1); ++x)
                if (CV_IMAGE_ELEM(mask, unsigned char, y, x) == 0) return true;
        return false;
    };
    const double border = tqcv::fuzz::borderLength(outer, selected);
    e.add("CBlobGetExternPerimeter", border);
    e.add("CBlobGetExterior", border > 0 ? 1 : 0);
    e.add("CBlobGetExternPerimeterRatio", perimeter == 0 ? border : border / perimeter);
    e.add("CBlobGetExternHullPerimeterRatio", hullPerimeter == 0 ? border : border / hullPerimeter);

    // Grey levels over the region's own pixels (holes and what lies in them left out).
    double sum = 0, squares = 0;
    for (const Point& p : r.pixels) {
        const double v = in.grey->at(p.x, p.y);
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(r.pixels.size());
    const double mean = points ? sum / n : 0;
    e.add("CBlobGetMean", mean);
    e.add("CBlobGetStdDev", points ? std::sqrt(std::max(0.0, squares / n - mean * mean)) : 0);

    // The pixel measures over the region's own pixels: count, centroid, central moments.
    const double count = static_cast<double>(r.pixels.size());
    double cx = 0, cy = 0;
    for (const Point& p : r.pixels) {
        cx += p.x;
        cy += p.y;
    }
    cx /= count;
    cy /= count;
    double mu[4][4] = {};
    for (const Point& p : r.pixels)
        for (int pp = 0; pp <= 3; ++pp)
            for (int qq = 0; pp + qq <= 3; ++qq)
                mu[pp][qq] += std::pow(p.x - cx, pp) * std::pow(p.y - cy, qq);
    e.add("CBlobGetPixelCount", count);
    e.add("CBlobGetCentroidX", cx);
    e.add("CBlobGetCentroidY", cy);
    e.add("CBlobGetHoleCount", static_cast<double>(r.holes.size()));
    e.add("CBlobGetEulerNumber", 1.0 - static_cast<double>(r.holes.size()));
    e.add("CBlobGetEquivalentDiameter", std::sqrt(4 * count / 3.141592653589793));
    const char* central[][4] = {
        {nullptr, nullptr, "CBlobGetCentralMoment02", "CBlobGetCentralMoment03"},
        {nullptr, "CBlobGetCentralMoment11", "CBlobGetCentralMoment12", nullptr},
        {"CBlobGetCentralMoment20", "CBlobGetCentralMoment21", nullptr, nullptr},
        {"CBlobGetCentralMoment30", nullptr, nullptr, nullptr}};
    for (int pp = 0; pp <= 3; ++pp)
        for (int qq = 0; pp + qq <= 3; ++qq)
            if (central[pp][qq]) e.add(central[pp][qq], mu[pp][qq]);
    e.add("CBlobGetHuMoment1", (mu[2][0] + mu[0][2]) / (count * count));
    e.add("CBlobGetFilledPixelCount", tqcv::fuzz::filledCount(r, in.connectivity));

    // Grey levels over the same pixels: extremes, median, sum and the weighted centroid.
    std::vector<int> levels;
    double gx = 0, gy = 0;
    for (const Point& p : r.pixels) {
        const int v = in.grey->at(p.x, p.y);
        levels.push_back(v);
        gx += double(v) * p.x;
        gy += double(v) * p.y;
    }
    std::sort(levels.begin(), levels.end());
    const size_t half = levels.size() / 2;
    e.add("CBlobGetGreyCount", count);
    e.add("CBlobGetGreyMin", levels.front());
    e.add("CBlobGetGreyMax", levels.back());
    e.add("CBlobGetGreySum", sum);
    e.add("CBlobGetGreyMedian",
          levels.size() % 2 ? levels[half] : (levels[half - 1] + levels[half]) / 2.0);
    e.add("CBlobGetWeightedCentroidX", sum > 0 ? gx / sum : cx);
    e.add("CBlobGetWeightedCentroidY", sum > 0 ? gy / sum : cy);

    // The outer boundary's points: the largest distance of two, and whether one is selected.
    double diameter = 0;
    bool touches = false;
    for (const Point& u : outer) {
        touches = touches || selected(u);
        for (const Point& v : outer)
            diameter = std::max(diameter, std::hypot(u.x - v.x, u.y - v.y));
    }
    e.add("CBlobGetFeretMax", diameter);
    e.add("CBlobGetTouchesBorder", touches ? 1 : 0);

    // Inside the outer boundary (holes count as inside), decided only clear of every edge.
    if (!points) {
        e.add("CBlobGetXYInside", 0);
    } else if (std::isfinite(in.point.x) && std::isfinite(in.point.y)) {
        double clearance = 0;
        const bool inside = tqcv::fuzz::insidePolygon(in.point.x, in.point.y, outer, clearance);
        if (clearance > 1e-3) e.add("CBlobGetXYInside", inside ? 1 : 0);
    }
    return e;
}

// The feature table's row for a class name, looked up once.
const tqcv::FeatureInfo* featureNamed(const char* className) {
    static const std::map<std::string, const tqcv::FeatureInfo*> byName = [] {
        std::map<std::string, const tqcv::FeatureInfo*> m;
        for (const tqcv::FeatureInfo& f : tqcv::featureTable()) m[f.className] = &f;
        return m;
    }();
    const auto found = byName.find(className);
    require(found != byName.end(), "every checked feature is in the feature table");
    return found->second;
}

// Every operator of the feature table against its direct computation, each on a fresh copy of
// the blob (the border measures keep their first value); the moments up to order 2 as well.
void checkMeasures(Blob_vector& blobs, const RegionModel& model, const MeasureInputs& in) {
    tqcv::FeatureArguments arguments;
    arguments.grey = in.grey->header();
    arguments.mask = in.mask;
    arguments.xBorder = in.xBorder;
    arguments.yBorder = in.yBorder;
    arguments.x = in.x;
    arguments.y = in.y;
    arguments.point = in.point;
    for (size_t i = 0; i < blobs.size() && i < 64; ++i) {
        const Region& r = model.regions()[i];
        const Expected expected = expectedValues(*blobs[i], r, in);
        CBlob measured(*blobs[i]);
        for (const auto& [className, value] : expected.values) {
            const tqcv::FeatureInfo* feature = featureNamed(className);
            // The border measures keep their first value: each gets a blob of its own.
            const bool border = (feature->inputs & tqcv::kFeatureNeedsMask) != 0;
            CBlob fresh(border ? *blobs[i] : CBlob());
            const double got = (*feature->make(arguments))(border ? fresh : measured);
            // OpenCV measures lengths in single precision and grey levels its own way (a
            // deviation of 0 can come out as the root of a rounding error).
            const bool grey = feature->unit == std::string("grey");
            if (!near(got, value, 1e-6) && !(grey && std::fabs(got - value) <= 1e-3)) {
                std::fprintf(stderr, "%s of blob %zu: %.17g, expected %.17g\n", className, i, got,
                             value);
                tqcv::fuzz::fail("feature value equals its direct computation",
                                 static_cast<long>(i), static_cast<long>(got * 1000));
            }
        }

        // Moments of the polygons: the outer one less the holes.
        const Chain outerChain = CBlobTestAccess::external(*blobs[i]);
        tqcv::fuzz::Moments moments = tqcv::fuzz::polygonMoments(
            tqcv::fuzz::decodeChain({outerChain.start.x, outerChain.start.y}, outerChain.codes));
        for (const Chain& hole : CBlobTestAccess::holes(*blobs[i])) {
            const tqcv::fuzz::Moments h = tqcv::fuzz::polygonMoments(
                tqcv::fuzz::decodeChain({hole.start.x, hole.start.y}, hole.codes));
            for (int p = 0; p < 3; ++p)
                for (int q = 0; p + q < 3; ++q) moments.m[p][q] -= h.m[p][q];
        }
        for (int p = 0; p < 3; ++p)
            for (int q = 0; p + q < 3; ++q) {
                const double got = CBlobGetMoment(p, q)(measured);
                // Relative to the largest single term, which cancels in sums of holes.
                if (!near(got, moments.m[p][q], 1e-9 * 64 * 64 * 64)) {
                    std::fprintf(stderr, "moment (%d, %d) of blob %zu: %.17g, expected %.17g\n", p,
                                 q, i, got, moments.m[p][q]);
                    tqcv::fuzz::fail("moment equals its direct computation", p, q);
                }
            }
    }
}

// Every measure of one blob; OpenCV's own errors (sizes it rejects) pass through by design.
void measure(CBlob& blob, IplImage* grey, IplImage* mask, ByteReader& in) {
    try {
        (void)blob.Area();
        (void)blob.Perimeter();
        for (int p = -1; p <= 4; ++p)
            for (int q = -1; q <= 4; ++q)
                if (p < 0 || q < 0 || p > 3 || q > 3 || p + q <= 3) (void)blob.Moment(p, q);
        (void)blob.ExternPerimeter(in.flag() ? mask : nullptr, in.flag(), in.flag());
        (void)blob.Exterior(mask, in.flag(), in.flag());
        (void)blob.GetEllipse();
        (void)blob.MinX();
        (void)blob.MaxY();
        if (CvSeq* hull = blob.GetConvexHull()) cvClearSeq(hull);
        (void)blob.Mean(grey);
        (void)blob.StdDev(grey);
    } catch (const cv::Exception&) {
    }
}

void exerciseBlobs(Blob_vector& blobs, tqcv::fuzz::ByteImage& image, IplImage* mask8,
                   ByteReader& in) {
    IplImage* grey = image.header();
    CBlob empty;
    measure(empty, grey, mask8, in);
    for (size_t i = 0; i < blobs.size() && i < 64; ++i) {
        CBlob copy(*blobs[i]);
        CBlob fromPointer(blobs[i]);
        CBlob assigned;
        assigned = copy;
        CBlob& self = assigned;
        assigned = self;  // self-assignment keeps the blob
        measure(*blobs[i], grey, mask8, in);
        measure(copy, grey, mask8, in);
        if (in.flag() && i + 1 < blobs.size()) {
            fromPointer.JoinBlob(blobs[i + 1]);
            measure(fromPointer, grey, mask8, in);
        }
        IplImage* canvas = cvCreateImage(cvSize(image.width(), image.height()), IPL_DEPTH_8U, 1);
        cvSetZero(canvas);
        assigned.FillBlob(canvas, cvScalarAll(255));
        cvReleaseImage(&canvas);
    }
}

// Every feature operator, its parameters taken from the input.
tqcv::fuzz::Operators makeOperators(IplImage* grey, IplImage* mask, ByteReader& in) {
    tqcv::fuzz::OperatorParameters a;
    a.grey = in.flag() ? grey : nullptr;
    a.mask = in.flag() ? mask : nullptr;
    a.xBorder = in.flag();
    a.yBorder = in.flag();
    a.p = in.range(-1, 3);
    a.q = in.range(-1, 3);
    a.x = in.anyFloat();
    a.y = in.anyFloat();
    a.point = cvPoint2D32f(in.anyFloat(), in.anyFloat());
    return tqcv::fuzz::everyOperator(a);
}

int countLines(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    int lines = 0;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) lines += c == '\n';
    std::fclose(file);
    return lines;
}

// Sets: labelling, copies, joins, added blobs, every operator on every blob, filters (also in
// place), ranks and the report; the counts must add up.
void exerciseSets(tqcv::fuzz::ByteImage& image, IplImage* mask, unsigned char background,
                  IplImage* mask8, ByteReader& in) {
    CBlobResult labelled(image.header(), mask, background);
    const int n = labelled.GetNumBlobs();
    CBlobResult copy(labelled);
    CBlobResult joined = copy + labelled;
    require(joined.GetNumBlobs() == 2 * n, "a join holds both sets", joined.GetNumBlobs(), n);
    const CBlobResult& constSet = labelled;
    for (int index : {-1, 0, n - 1, n}) {
        const bool valid = index >= 0 && index < n;
        try {
            CBlob blob = constSet.GetBlob(index);
            copy.AddBlob(&blob);
            copy.AddBlob(nullptr);
            require(valid, "an index out of range is refused", index, n);
        } catch (int code) {
            require(!valid && code == BlobIndexOutOfRange, "out of range throws 1000", code, index);
        }
    }
    // Indices 0 and n - 1 are valid in a set with blobs; a null blob adds nothing.
    require(copy.GetNumBlobs() == n + (n > 0 ? 2 : 0), "added blobs are kept", copy.GetNumBlobs(),
            n);

    auto ops = makeOperators(image.header(), mask8, in);
    for (auto& op : ops) {
        try {
            const std::vector<double> values = labelled.GetSTLResult(op.get());
            require(static_cast<int>(values.size()) == n, "one value per blob");
            if (n > 0) (void)labelled.GetNumber(in.range(0, n - 1), op.get());
        } catch (const cv::Exception&) {
            // Moments of an order OpenCV refuses: its error passes through.
        }
    }

    // Filters into the set itself and into another set, and ranks, with any operator.
    for (int round = 0; round < 4 && in.remaining() > 0; ++round) {
        COperadorBlob* op = ops[in.range(0, static_cast<int>(ops.size()) - 1)].get();
        const int action = in.range(0, 3), condition = in.range(2, 11);
        const double low = in.range(-2, 40), high = in.range(-2, 40);
        try {
            CBlobResult into;
            constSet.Filter(into, action, op, condition, low, high);
            const int before = copy.GetNumBlobs();
            copy.Filter(copy, action, in.flag() ? op : nullptr, condition, low, high);
            require(copy.GetNumBlobs() <= before, "filtering in place never grows the set");
            require(into.GetNumBlobs() <= n, "a filter selects at most every blob");
            CBlob ranked;
            constSet.GetNthBlob(op, in.range(-1, n), ranked);
        } catch (const cv::Exception&) {
        }
    }

    const std::string report = "/tmp/tqcv-fuzz-report-" + std::to_string(getpid()) + ".txt";
    std::vector<char> name(report.begin(), report.end());
    name.push_back('\0');
    joined.PrintBlobs(name.data());
    require(countLines(report) == joined.GetNumBlobs(), "one report line per blob",
            countLines(report), joined.GetNumBlobs());
    std::remove(report.c_str());
    joined.ClearBlobs();
    require(joined.GetNumBlobs() == 0, "a cleared set is empty");
}

bool isGrey8(const IplImage* image) {
    return image->depth == IPL_DEPTH_8U && image->nChannels == 1;
}

// The labelling with other joinings: 4-connected blobs and filled holes, each against the
// model labelled alike (with holes filled, the filled foreground's regions).
void checkJoining(const tqcv::fuzz::ByteImage& image, const tqcv::fuzz::ByteImage* mask,
                  unsigned char background, MeasureInputs measures, ByteReader& in) {
    tqcv::LabelOptions options;
    options.connectivity = in.flag() ? 4 : 8;
    options.fillHoles = in.flag();
    Blob_vector blobs;
    require(tqcv::labelComponents(image.header(), mask ? mask->header() : nullptr, background,
                                  options, blobs),
            "valid input is labelled with any joining");
    RegionModel model = modelOf(image, mask, background, options.connectivity);
    if (options.fillHoles)
        model = RegionModel(image.width(), image.height(), model.filled(), options.connectivity);
    checkLabelling(blobs, model);
    for (const CBlob* blob : blobs)
        for (int i = 0; options.connectivity == 4 && i < blob->GetNumInternalContours() + 1; ++i) {
            const Chain chain =
                i == 0 ? CBlobTestAccess::external(*blob) : CBlobTestAccess::holes(*blob)[i - 1];
            for (int code : chain.codes) require(code % 2 == 0, "4-connected steps are even", code);
        }
    // Grey measures read the image; holes filled hold pixels of any value.
    measures.connectivity = options.connectivity;
    checkMeasures(blobs, model, measures);
    for (CBlob* b : blobs) delete b;
    tqcv::LabelOptions invalid;
    invalid.connectivity = in.range(0, 9);
    if (invalid.connectivity == 4 || invalid.connectivity == 8) return;
    Blob_vector none;
    require(
        !tqcv::labelComponents(image.header(), nullptr, background, invalid, none) && none.empty(),
        "other connectivities are refused", invalid.connectivity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const int width = in.range(1, 64);
    const int height = in.range(1, 64);
    const unsigned char background = in.byte();
    tqcv::fuzz::ByteImage image = tqcv::fuzz::ByteImage::decode(width, height, background, in);

    // The mask: none, matching, of another size (rejected) or of another depth.
    const int maskKind = in.range(0, 3);
    const int maskW = maskKind == 2 ? in.range(1, 65) : width;
    const int maskH = maskKind == 2 ? in.range(1, 65) : height;
    tqcv::fuzz::ByteImage mask = tqcv::fuzz::ByteImage::decodeMask(maskW, maskH, maskKind == 3, in);
    const bool useMask = maskKind != 0;
    const bool maskFits = maskW == width && maskH == height && isGrey8(mask.header());

    Blob_vector blobs;
    const bool ok =
        ComponentLabeling(image.header(), useMask ? mask.header() : nullptr, background, blobs);
    // Only 8-bit single-channel images and masks of the image's size are labelled.
    if (!isGrey8(image.header()) || (useMask && !maskFits)) {
        require(!ok && blobs.empty(), "unsuitable input is rejected, list untouched");
        try {
            CBlobResult rejected(image.header(), useMask ? mask.header() : nullptr, background);
            tqcv::fuzz::fail("a set from rejected input is refused", 0, 0);
        } catch (int code) {
            require(code == LabellingFailed, "rejected labelling throws 1001", code);
        }
        return 0;
    }
    require(ok, "valid input is labelled");
    const RegionModel model = modelOf(image, useMask ? &mask : nullptr, background);
    checkLabelling(blobs, model);

    // A plain 8-bit mask of the image's size for the border measures.
    IplImage* mask8 = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            CV_IMAGE_ELEM(mask8, unsigned char, y, x) = useMask ? mask.at(x, y) : image.at(x, y);

    MeasureInputs measures{&image, in.flag() ? mask8 : nullptr, in.flag(), in.flag(), 0,
                           0,      cvPoint2D32f(0, 0),          width,     height};
    measures.x = in.range(-8, 4 * width + 8) / 4.0;
    measures.y = in.range(-8, 4 * height + 8) / 4.0;
    measures.point = cvPoint2D32f(in.range(-8, 8 * width + 8) / 8.0 + 0.0625,
                                  in.range(-8, 8 * height + 8) / 8.0 + 0.0625);
    checkMeasures(blobs, model, measures);
    checkJoining(image, useMask ? &mask : nullptr, background, measures, in);
    exerciseBlobs(blobs, image, mask8, in);
    exerciseSets(image, useMask ? mask.header() : nullptr, background, mask8, in);
    cvReleaseImage(&mask8);

    // Labelling keeps no state: a second call gives the same blobs.
    Blob_vector again;
    require(ComponentLabeling(image.header(), useMask ? mask.header() : nullptr, background, again),
            "second labelling succeeds");
    require(again.size() == blobs.size(), "second labelling gives the same count");
    for (CBlob* b : again) delete b;
    for (CBlob* b : blobs) delete b;
    return 0;
}
