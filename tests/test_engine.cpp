// Labelling engine: bit-for-bit agreement with the previous implementation (a frozen copy in
// tests/support/previous_labelling.hpp, whose blobs measure through OpenCV's sequences as
// before) on random and structured images with masks, backgrounds 0, 1 and 255, row padding
// and regions of interest: chain codes, start points, order, holes and every operator's value.
// Also the one-pass measures of packed codes against OpenCV's own functions, and the reuse and
// release of the working planes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

#include "fuzz/blob_operators.hpp"
#include "tests/support/previous_labelling.hpp"
#include "tests/support/thread_setting.hpp"

// The hole list has no public accessor; this reaches it for inspection in the tests only.
std::vector<CBlobContour>& holesOf(CBlob& blob);
template <std::vector<CBlobContour> CBlob::*Member>
struct HoleAccess {
    friend std::vector<CBlobContour>& holesOf(CBlob& blob) { return blob.*Member; }
};
template struct HoleAccess<&CBlob::m_internalContours>;

namespace {

struct ContourProbe : CBlobContour {
    explicit ContourProbe(const CBlobContour& contour) : CBlobContour(contour) {}
    using CBlobContour::GetStartPoint;
};

class Blobs {
public:
    Blobs() = default;
    Blobs(const Blobs&) = delete;
    Blobs& operator=(const Blobs&) = delete;
    ~Blobs() {
        for (CBlob* blob : list) delete blob;
    }
    Blob_vector list;
};

// Named values, compared bit for bit so that a NaN equals itself and -0 differs from 0.
struct Figures {
    std::vector<const char*> names;  // string literals
    std::vector<double> values;
    void add(const char* name, double value) {
        names.push_back(name);
        values.push_back(value);
    }
    void addRect(const char* name, CvRect r) {
        for (int v : {r.x, r.y, r.width, r.height}) add(name, v);
    }
    void addPoint(const char* name, CvPoint p) {
        add(name, p.x);
        add(name, p.y);
    }
};

void expectSameBits(const Figures& expected, const Figures& got, const std::string& what) {
    ASSERT_EQ(expected.values.size(), got.values.size()) << what;
    for (size_t i = 0; i < got.values.size(); ++i) {
        if (std::memcmp(&expected.values[i], &got.values[i], sizeof(double)) != 0) {
            ADD_FAILURE() << what << ": " << expected.names[i] << " (item " << i << ") was "
                          << expected.values[i] << ", is " << got.values[i];
            return;
        }
    }
}

// An 8-bit image (and mask) as a host passes them: rows padded, a region of interest set.
class HostImage {
public:
    HostImage(const cv::Mat& pixels, int padding, bool withRoi)
        : m_step(pixels.cols + padding), m_bytes(static_cast<size_t>(m_step) * pixels.rows + 1, 7) {
        cvInitImageHeader(&m_header, cvSize(pixels.cols, pixels.rows), IPL_DEPTH_8U, 1);
        m_header.widthStep = m_step;
        m_header.imageSize = m_step * pixels.rows;
        m_header.imageData = reinterpret_cast<char*>(m_bytes.data());
        for (int y = 0; y < pixels.rows; ++y)
            std::memcpy(m_bytes.data() + static_cast<size_t>(y) * m_step, pixels.ptr(y),
                        pixels.cols);
        if (withRoi && pixels.cols > 2 && pixels.rows > 2)
            cvSetImageROI(&m_header, cvRect(1, 1, pixels.cols - 2, pixels.rows - 2));
    }
    ~HostImage() { cvResetImageROI(&m_header); }
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
    IplImage* get() { return &m_header; }

private:
    int m_step;
    std::vector<unsigned char> m_bytes;
    IplImage m_header;
};

// One labelling problem: the image, an optional mask, the background value and the figures
// the operators with parameters take.
struct Problem {
    std::string name;
    cv::Mat pixels;
    cv::Mat mask;  // empty: none
    unsigned char background = 0;
    int padding = 0;
    bool roi = false;
};

tqcv::fuzz::OperatorParameters parametersFor(IplImage* grey, IplImage* mask, int variant) {
    tqcv::fuzz::OperatorParameters a;
    a.grey = grey;
    a.mask = variant % 2 ? mask : nullptr;
    a.xBorder = variant % 3 != 0;
    a.yBorder = variant % 4 == 1;
    a.p = variant % 4;
    a.q = (variant / 4) % (4 - a.p);
    a.x = 3.5 + variant;
    a.y = 2.0;
    a.point = cvPoint2D32f(2.0f + variant % 5, 3.0f);
    return a;
}

// A point sequence: its header fields and every point (a null sequence counts as -1).
void addPoints(const char* what, CvSeq* points, Figures& f) {
    f.add(what, points ? points->total : -1);
    if (points == nullptr) return;
    f.add(what, points->flags);
    f.add(what, points->header_size);
    f.add(what, points->elem_size);
    if (points->header_size >= static_cast<int>(sizeof(CvContour)))
        f.addRect(what, reinterpret_cast<CvContour*>(points)->rect);
    for (int i = 0; i < points->total; ++i)
        f.addPoint(what, *reinterpret_cast<CvPoint*>(cvGetSeqElem(points, i)));
}

void addCodes(const char* what, CBlobContour& contour, Figures& f) {
    f.addPoint(what, ContourProbe(contour).GetStartPoint());
    CvSeq* chain = contour.GetChainCode();
    f.add(what, chain ? chain->total : -1);
    for (int i = 0; chain && i < chain->total; ++i)
        f.add(what, *reinterpret_cast<unsigned char*>(cvGetSeqElem(chain, i)));
}

// Every measure of a blob, in a fixed order; the caches fill in the same order on both sides.
using Operators = tqcv::fuzz::Operators;

// The 16 entries of a moment matrix come from one measurement of the blob's runs: the entry of
// order (1, 2), which every matrix defines, stands for the others, so that each comparison
// below measures 3 + 3 entries rather than 96 for each operator measured first.
bool standsForItsMatrix(const tqcv::FeatureInfo& feature) {
    if (!(feature.inputs & tqcv::kFeatureOnRequest)) return true;
    const std::string name = feature.name;
    return name.size() > 4 && name.compare(name.size() - 4, 4, "_1_2") == 0;
}

// `ops`: every operator made with `a` (they hold nothing but their arguments, so one set serves
// every blob).
void measureBlob(CBlob& blob, const tqcv::fuzz::OperatorParameters& a, Operators& ops,
                 IplImage* canvas, Figures& f) {
    {
        // The grey region operators share one measurement of the blob, as a table row's do.
        tqcv::GreyMeasureScope row;
        for (size_t k = 0; k < ops.size(); ++k)
            if (standsForItsMatrix(tqcv::featureTable()[k]))
                f.add(ops[k]->GetNom(), (*ops[k])(blob));
    }
    f.add("Area", blob.Area());
    f.add("Perimeter", blob.Perimeter());
    for (int p = 0; p <= 3; ++p)
        for (int q = 0; p + q <= 3; ++q) f.add("Moment", blob.Moment(p, q));
    f.addRect("box", blob.GetBoundingBox());
    const CvBox2D e = blob.GetEllipse();
    for (float v : {e.center.x, e.center.y, e.size.width, e.size.height, e.angle})
        f.add("ellipse", v);
    f.add("ExternPerimeter", blob.ExternPerimeter(a.mask, !a.xBorder, a.yBorder));
    f.add("Exterior", blob.Exterior(a.mask, a.xBorder, !a.yBorder));
    f.add("Mean", blob.Mean(a.grey));
    f.add("StdDev", blob.StdDev(a.grey));
    f.add("IsEmpty", blob.IsEmpty());
    CvSeq* hull = blob.GetConvexHull();
    addPoints("hull", hull, f);
    if (hull) cvClearSeq(hull);
    addPoints("outer points", blob.GetExternalContour()->GetContourPoints(), f);
    for (CBlobContour& hole : holesOf(blob)) addPoints("hole points", hole.GetContourPoints(), f);
    cvSetZero(canvas);
    blob.FillBlob(canvas, cvScalarAll(200));
    f.add("filled", cv::countNonZero(cv::cvarrToMat(canvas)));
}

// A blob whose outer boundary has no codes is one pixel, its start. Both labellings make such
// blobs and the comparison above sees them agree; this says what they must agree on: the box,
// the extremes and the centre are the pixel, the mean is its grey level and filling draws it
// (before the mend such a blob sat at (0, 0) with a mean of 0 and drew nothing), while area,
// perimeter, moments and the hull's measures stay 0.
void expectOnePixelBlob(CBlob& blob, IplImage* grey, IplImage* canvas, const std::string& what) {
    const CvPoint p = ContourProbe(*blob.GetExternalContour()).GetStartPoint();
    const CvRect box = blob.GetBoundingBox();
    EXPECT_TRUE(box.x == p.x && box.y == p.y && box.width == 0 && box.height == 0) << what;
    for (double v :
         {CBlobGetMinXatMinY()(blob), CBlobGetMaxXatMaxY()(blob), CBlobGetXCenter()(blob)})
        EXPECT_EQ(v, p.x) << what;
    for (double v :
         {CBlobGetMinYatMaxX()(blob), CBlobGetMaxYatMinX()(blob), CBlobGetYCenter()(blob)})
        EXPECT_EQ(v, p.y) << what;
    EXPECT_EQ(blob.Mean(grey), CV_IMAGE_ELEM(grey, unsigned char, p.y, p.x)) << what;
    EXPECT_EQ(blob.StdDev(grey), 0.0) << what;
    for (double v : {blob.Area(), blob.Perimeter(), blob.Moment(0, 0), CBlobGetHullArea()(blob),
                     CBlobGetHullPerimeter()(blob)})
        EXPECT_EQ(v, 0.0) << what;
    cvSetZero(canvas);
    blob.FillBlob(canvas, cvScalarAll(200));
    EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(canvas)), 1) << what;
    EXPECT_EQ(CV_IMAGE_ELEM(canvas, unsigned char, p.y, p.x), 200) << what;
}

void addStructure(CBlob& blob, Figures& f) {
    f.add("id", blob.GetID());
    addCodes("outer", *blob.GetExternalContour(), f);
    f.add("holes", static_cast<double>(holesOf(blob).size()));
    for (CBlobContour& hole : holesOf(blob)) addCodes("hole", hole, f);
}

// What the previous implementation and the engine give for one problem, compared in stages.
class Comparison {
public:
    explicit Comparison(const Problem& problem)
        : m_problem(problem),
          m_image(problem.pixels, problem.padding, problem.roi),
          m_canvas(
              cvCreateImage(cvSize(problem.pixels.cols, problem.pixels.rows), IPL_DEPTH_8U, 1)) {
        if (!problem.mask.empty())
            m_mask.reset(new HostImage(problem.mask, problem.padding, false));
    }
    ~Comparison() { cvReleaseImage(&m_canvas); }
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    IplImage* mask() { return m_mask ? m_mask->get() : nullptr; }

    void label(Blobs& previous, Blobs& engine) {
        tqcv_previous::previousLabeling(m_image.get(), mask(), m_problem.background, previous.list);
        ASSERT_TRUE(ComponentLabeling(m_image.get(), mask(), m_problem.background, engine.list));
        ASSERT_EQ(previous.list.size(), engine.list.size()) << m_problem.name;
    }

    // Every measure in one sequence, on fresh blobs, then on copies, after joins and after
    // codes are appended to measured blobs; then the codes themselves.
    void compareAll(int variant) {
        Blobs previous, engine;
        label(previous, engine);
        const tqcv::fuzz::OperatorParameters a = parametersFor(m_image.get(), mask(), variant);
        Operators ops = tqcv::fuzz::everyOperator(a);
        Figures expected, got;
        for (size_t i = 0; i < previous.list.size(); ++i) {
            measureBlob(*previous.list[i], a, ops, m_canvas, expected);
            measureBlob(*engine.list[i], a, ops, m_canvas, got);
        }
        expectSameBits(expected, got, m_problem.name + ", fresh blobs");

        Figures copiedExpected, copiedGot;
        for (size_t i = 0; i < previous.list.size(); ++i) {
            CBlob oldCopy(*previous.list[i]), newCopy(*engine.list[i]);
            measureBlob(oldCopy, a, ops, m_canvas, copiedExpected);
            measureBlob(newCopy, a, ops, m_canvas, copiedGot);
            if (i + 1 < previous.list.size()) {
                oldCopy.JoinBlob(previous.list[i + 1]);
                newCopy.JoinBlob(engine.list[i + 1]);
                measureBlob(oldCopy, a, ops, m_canvas, copiedExpected);
                measureBlob(newCopy, a, ops, m_canvas, copiedGot);
            }
        }
        expectSameBits(copiedExpected, copiedGot, m_problem.name + ", copies and joins");

        Figures structureExpected, structureGot;
        for (size_t i = 0; i < previous.list.size(); ++i) {
            addStructure(*previous.list[i], structureExpected);
            addStructure(*engine.list[i], structureGot);
        }
        expectSameBits(structureExpected, structureGot, m_problem.name + ", codes");

        // One-pixel blobs on both sides, freshly labelled, as the mend has them.
        Blobs previousAgain, engineAgain;
        label(previousAgain, engineAgain);
        for (size_t i = 0; i < previousAgain.list.size(); ++i) {
            if (!engineAgain.list[i]->GetExternalContour()->IsEmpty()) continue;
            expectOnePixelBlob(*previousAgain.list[i], m_image.get(), m_canvas,
                               m_problem.name + ", previous labelling's one-pixel blob");
            expectOnePixelBlob(*engineAgain.list[i], m_image.get(), m_canvas,
                               m_problem.name + ", one-pixel blob");
        }
    }

    // Each operator alone on fresh blobs, and codes appended after one measure: the first
    // measure fixes the points, whatever it is.
    void compareEachOperator(int variant) {
        const tqcv::fuzz::OperatorParameters a = parametersFor(m_image.get(), mask(), variant);
        Operators ops = tqcv::fuzz::everyOperator(a);
        const size_t count = ops.size();
        for (size_t k = 0; k < count; ++k) {
            if (!standsForItsMatrix(tqcv::featureTable()[k])) continue;
            Blobs previous, engine;
            label(previous, engine);
            auto oldOp = std::move(tqcv::fuzz::everyOperator(a)[k]);
            auto newOp = std::move(tqcv::fuzz::everyOperator(a)[k]);
            Figures expected, got;
            for (size_t i = 0; i < previous.list.size(); ++i) {
                CBlob& before = *previous.list[i];
                CBlob& after = *engine.list[i];
                expected.add(oldOp->GetNom(), (*oldOp)(before));
                got.add(newOp->GetNom(), (*newOp)(after));
                before.GetExternalContour()->AddChainCode(static_cast<unsigned char>(k % 8));
                after.GetExternalContour()->AddChainCode(static_cast<unsigned char>(k % 8));
                measureBlob(before, a, ops, m_canvas, expected);
                measureBlob(after, a, ops, m_canvas, got);
            }
            expectSameBits(expected, got,
                           m_problem.name + ", " + oldOp->GetNom() + " first, then codes added");
        }
    }

private:
    const Problem& m_problem;
    HostImage m_image;
    std::unique_ptr<HostImage> m_mask;
    IplImage* m_canvas;
};

// ---- Images ---------------------------------------------------------------------------------

// Foreground pixels take any value but the background; background pixels the background value.
cv::Mat withValues(const cv::Mat& foreground, unsigned char background, cv::RNG& rng) {
    cv::Mat out(foreground.size(), CV_8UC1);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            unsigned char v = background;
            if (foreground.at<unsigned char>(y, x))
                while (v == background) v = static_cast<unsigned char>(rng.uniform(0, 256));
            out.at<unsigned char>(y, x) = v;
        }
    return out;
}

cv::Mat randomForeground(cv::RNG& rng, int w, int h, double density) {
    cv::Mat noise(h, w, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    return noise < density;
}

cv::Mat smoothForeground(cv::RNG& rng, int w, int h, double sigma) {
    cv::Mat noise(h, w, CV_32F), blurred;
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), sigma);
    return blurred > 0.5;
}

cv::Mat literal(const std::vector<std::string>& rows) {
    cv::Mat out(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<unsigned char>(y, x) = rows[y][x] == '#' ? 255 : 0;
    return out;
}

// Shapes where tracing has its corner cases: necks, rings in rings, spirals, diagonals,
// holes right below a first pixel, regions along the border.
std::vector<cv::Mat> structuredForegrounds() {
    std::vector<cv::Mat> all = {
        literal({"#"}),
        literal({"."}),
        literal({"###", "###", "###"}),
        literal({".#.", "#.#"}),
        literal({"#...", ".#..", "..#."}),
        literal({"...#...", "..#.#..", "..#.#..", ".#####.", ".#####.", "......."}),
        literal({"#####", "#...#", "#.#.#", "#...#", "#####"}),
        literal({"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"}),
        literal({"##.##", "#.#.#", "##.##", "#.#.#", "##.##"}),
        literal({"#.#.#.#", ".#.#.#.", "#.#.#.#", ".#.#.#."}),
        literal({"###.###", "#.#.#.#", "###.###", "...#...", "###.###", "#.#.#.#", "###.###"}),
        literal({"#########", "#.......#", "#.#####.#", "#.#...#.#", "#.#.#.#.#", "#.#.###.#",
                 "#.#.....#", "#.#######", "#........"}),
        literal({"....#....", "...#.#...", "..#...#..", ".#.....#.", "#.......#", ".#.....#.",
                 "..#...#..", "...#.#...", "....#...."}),
    };
    cv::Mat discs = cv::Mat::zeros(40, 50, CV_8UC1);
    cv::circle(discs, cv::Point(20, 20), 15, 255, cv::FILLED);
    cv::circle(discs, cv::Point(20, 20), 8, 0, cv::FILLED);
    cv::circle(discs, cv::Point(20, 20), 3, 255, cv::FILLED);
    cv::ellipse(discs, cv::Point(40, 30), cv::Size(12, 5), 30, 0, 360, 255, 1);
    cv::line(discs, cv::Point(0, 39), cv::Point(49, 0), 255, 1);
    all.push_back(discs);
    cv::Mat border = cv::Mat::zeros(12, 16, CV_8UC1);
    cv::rectangle(border, cv::Rect(0, 0, 16, 12), 255, 1);
    cv::rectangle(border, cv::Rect(3, 3, 5, 4), 255, cv::FILLED);
    all.push_back(border);
    return all;
}

std::vector<Problem> problems() {
    std::vector<Problem> all;
    cv::RNG rng(20240607);
    const unsigned char backgrounds[] = {0, 1, 255};
    auto maskFor = [&rng](cv::Size size, int kind) -> cv::Mat {
        switch (kind % 5) {
            case 0:
                return cv::Mat();
            case 1: {  // random, non-zero values of any size
                cv::Mat m(size, CV_8UC1);
                rng.fill(m, cv::RNG::UNIFORM, 0, 4);
                return m * 60;
            }
            case 2: {  // zero blocks
                cv::Mat m(size, CV_8UC1, cv::Scalar(1));
                for (int i = 0; i < 3; ++i)
                    cv::rectangle(m,
                                  cv::Rect(rng.uniform(0, size.width), rng.uniform(0, size.height),
                                           rng.uniform(1, 6), rng.uniform(1, 6)),
                                  0, cv::FILLED);
                return m;
            }
            case 3:
                return cv::Mat(size, CV_8UC1, cv::Scalar(0));
            default:
                return cv::Mat(size, CV_8UC1, cv::Scalar(9));
        }
    };
    int n = 0;
    auto add = [&](const std::string& kind, const cv::Mat& foreground) {
        Problem p;
        p.background = backgrounds[n % 3];
        p.pixels = withValues(foreground, p.background, rng);
        p.mask = maskFor(foreground.size(), n / 3);
        p.padding = (n / 2) % 4 == 0 ? 0 : (n % 7) + 1;
        p.roi = n % 5 == 2;
        p.name = kind + " #" + std::to_string(n) + " (" + std::to_string(foreground.cols) + "x" +
                 std::to_string(foreground.rows) + ", background " + std::to_string(p.background) +
                 (p.mask.empty() ? "" : ", masked") + (p.padding ? ", padded" : "") + ")";
        all.push_back(p);
        ++n;
    };
    for (const cv::Mat& shape : structuredForegrounds())
        for (int i = 0; i < 5; ++i) add("structured", shape);
    for (int i = 0; i < 150; ++i)
        add("random",
            randomForeground(rng, rng.uniform(1, 48), rng.uniform(1, 40), rng.uniform(0.05, 0.95)));
    for (int i = 0; i < 30; ++i)
        add("smooth",
            smoothForeground(rng, rng.uniform(20, 90), rng.uniform(20, 70), rng.uniform(1.0, 4.0)));
    return all;
}

TEST(Engine, AgreesWithThePreviousLabellingOnEveryMeasureCodeAndHole) {
    const std::vector<Problem> all = problems();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        Comparison comparison(all[i]);
        comparison.compareAll(static_cast<int>(i));
    }
}

TEST(Engine, AgreesWithThePreviousLabellingWhateverIsMeasuredFirst) {
    const std::vector<Problem> all = problems();
    // Every structured shape and a share of the others, each operator first in turn.
    for (size_t i = 0; i < all.size(); i += all[i].name.rfind("structured", 0) == 0 ? 1 : 7) {
        SCOPED_TRACE(all[i].name);
        Comparison comparison(all[i]);
        comparison.compareEachOperator(static_cast<int>(i));
    }
}

// Images above a million pixels have their flag plane built by OpenCV's worker threads, and
// images whose planes exceed what a thread keeps get planes of their own; both agree with the
// previous labelling, and planes left from a large image do not leak into a smaller one.
TEST(Engine, LargeImagesAndReusedPlanesAgreeWithThePreviousLabelling) {
    cv::RNG rng(77);
    struct Case {
        const char* name;
        cv::Mat foreground;
        bool masked;
    };
    const Case cases[] = {
        {"1100x1000 smooth noise", smoothForeground(rng, 1100, 1000, 2.0), false},
        {"1100x1000 smooth noise, masked", smoothForeground(rng, 1100, 1000, 2.0), true},
        {"40x30 noise after the large ones", randomForeground(rng, 40, 30, 0.5), false},
        {"5300x5200, planes for the call", smoothForeground(rng, 5300, 5200, 6.0), false},
        {"37x23 noise after a released workspace", randomForeground(rng, 37, 23, 0.4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p;
        p.name = c.name;
        p.pixels = c.foreground;
        if (c.masked) p.mask = randomForeground(rng, c.foreground.cols, c.foreground.rows, 0.97);
        Comparison comparison(p);
        Blobs previous, engine;
        comparison.label(previous, engine);
        Figures expected, got;
        for (size_t i = 0; i < previous.list.size(); ++i) {
            for (CBlob* blob : {previous.list[i], engine.list[i]}) {
                Figures& f = blob == previous.list[i] ? expected : got;
                f.add("Area", blob->Area());
                f.add("Perimeter", blob->Perimeter());
                f.addRect("box", blob->GetBoundingBox());
                addStructure(*blob, f);
            }
        }
        expectSameBits(expected, got, c.name);
        if (std::string(c.name).find("planes for the call") != std::string::npos)
            ReleaseLabelingWorkspace();
    }
}

// ---- One-pass measures ---------------------------------------------------------------------

// Closed and open walks of any codes, with starts anywhere: a blob copy packs the codes, and
// its one-pass area, closed perimeter, box and moments equal OpenCV's on the decoded points
// (which the original blob, holding its codes in a sequence, measures through).
TEST(Engine, PackedMeasuresEqualOpenCVsOnTheDecodedPoints) {
    cv::RNG rng(5);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const CvSize imageSize = cvSize(rng.uniform(1, 5000), rng.uniform(1, 5000));
        const CvPoint start = cvPoint(rng.uniform(-50, imageSize.width + 50),
                                      rng.uniform(-50, imageSize.height + 50));
        CBlob original(1, start, imageSize);
        const int length = round < 20 ? round : rng.uniform(0, 2000);
        for (int i = 0; i < length; ++i)
            original.GetExternalContour()->AddChainCode(
                static_cast<unsigned char>(rng.uniform(0, 8)));
        CBlob packed(original);

        // OpenCV on the points decoded from the codes.
        CvSeq* chain = original.GetExternalContour()->GetChainCode();
        double area = 0, perimeter = 0;
        CvMoments moments{};
        int minX = imageSize.width, minY = imageSize.height, maxX = 0, maxY = 0;
        if (length == 0) {
            // No codes: the contour is its start pixel alone, one point, folded into the box
            // like any other (it used to give the box of zeros of a blob without points).
            minX = std::min(minX, start.x);
            minY = std::min(minY, start.y);
            maxX = std::max(maxX, start.x);
            maxY = std::max(maxY, start.y);
        } else {
            CvMemStorage* storage = cvCreateMemStorage(0);
            CvSeq* points = cvApproxChains(chain, storage, CV_CHAIN_APPROX_NONE, 0, 0, 0);
            std::vector<cv::Point> moved;
            for (int i = 0; i < points->total; ++i) {
                CvPoint p = *reinterpret_cast<CvPoint*>(cvGetSeqElem(points, i));
                moved.emplace_back(p.x + start.x, p.y + start.y);
                minX = std::min(minX, moved.back().x);
                minY = std::min(minY, moved.back().y);
                maxX = std::max(maxX, moved.back().x);
                maxY = std::max(maxY, moved.back().y);
            }
            CvMat header = cvMat(1, static_cast<int>(moved.size()), CV_32SC2, moved.data());
            area = std::fabs(cvContourArea(&header, CV_WHOLE_SEQ, 0));
            CvSeq* sequence =
                cvCreateSeq(points->flags, sizeof(CvContour), sizeof(CvPoint), storage);
            cvSeqPushMulti(sequence, moved.data(), static_cast<int>(moved.size()), 0);
            perimeter = cvArcLength(sequence, CV_WHOLE_SEQ, 1);
            cvMoments(sequence, &moments, 0);
            cvReleaseMemStorage(&storage);
        }
        Figures expected, got, sequenced;
        auto measures = [&](CBlob& blob, Figures& f) {
            f.add("Area", blob.Area());
            f.add("Perimeter", blob.Perimeter());
            f.addRect("box", blob.GetBoundingBox());
            for (int p = 0; p <= 3; ++p)
                for (int q = 0; p + q <= 3; ++q) f.add("Moment", blob.Moment(p, q));
        };
        expected.add("Area", area);
        expected.add("Perimeter", perimeter);
        expected.addRect("box", cvRect(minX, minY, maxX - minX, maxY - minY));
        for (int p = 0; p <= 3; ++p)
            for (int q = 0; p + q <= 3; ++q)
                expected.add("Moment", length == 0 ? 0.0 : cvGetSpatialMoment(&moments, p, q));
        measures(packed, got);
        measures(original, sequenced);
        expectSameBits(expected, got, "packed codes");
        expectSameBits(expected, sequenced, "codes in a sequence");
    }
}

// ---- Labelling on several threads --------------------------------------------------------

// `shape` copied down the canvas at every row offset modulo its height plus one, and across at
// steps of its width plus two, so that band borders at any rows cut it at every row.
cv::Mat tiled(const cv::Mat& shape, cv::Size size) {
    cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
    int shift = 0;
    for (int x = 0; x + shape.cols <= size.width; x += shape.cols + 2, ++shift)
        for (int y = shift % (shape.rows + 1); y + shape.rows <= size.height; y += shape.rows + 1)
            shape.copyTo(out(cv::Rect(x, y, shape.cols, shape.rows)));
    return out;
}

// Rings in rings round one centre, each ring over many bands; discs in the innermost holes.
cv::Mat nestedRings(cv::Size size) {
    cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
    const cv::Point centre(size.width / 2, size.height / 2);
    for (int r = std::min(size.width, size.height) / 2 - 2; r > 4; r -= 9)
        cv::circle(out, centre, r, 255, r % 2 ? 1 : 3);
    cv::circle(out, centre, 2, 255, cv::FILLED);
    return out;
}

std::vector<Problem> parallelProblems() {
    cv::RNG rng(31);
    const cv::Size size(1031, 1024);  // a million pixels: the size the threads take over at
    std::vector<Problem> all;
    auto add = [&](const std::string& name, const cv::Mat& foreground, unsigned char background,
                   bool masked, int padding, bool roi) {
        Problem p;
        p.name = name;
        p.background = background;
        p.pixels = withValues(foreground, background, rng);
        if (masked) p.mask = randomForeground(rng, foreground.cols, foreground.rows, 0.9);
        p.padding = padding;
        p.roi = roi;
        all.push_back(p);
    };
    for (double density : {0.3, 0.5, 0.7})
        add("noise " + std::to_string(density),
            randomForeground(rng, size.width, size.height, density), 0, false, 0, false);
    add("smooth, background 255, masked, padded rows",
        smoothForeground(rng, size.width, size.height, 3.0), 255, true, 5, false);
    add("smooth, region of interest", smoothForeground(rng, size.width + 2, size.height + 2, 8.0),
        1, false, 3, true);
    cv::Mat shapes = cv::Mat::zeros(size, CV_8UC1);
    const std::vector<cv::Mat> structured = structuredForegrounds();
    for (size_t i = 0; i < structured.size(); ++i) {
        const int band = size.height / static_cast<int>(structured.size());
        const cv::Rect part(0, static_cast<int>(i) * band, size.width, band);
        tiled(structured[i], part.size()).copyTo(shapes(part));
    }
    add("every small shape cut at every row", shapes, 0, false, 0, false);
    add("rings in rings", nestedRings(size), 0, false, 0, false);
    add("all foreground", cv::Mat(size, CV_8UC1, cv::Scalar(255)), 0, false, 0, false);
    add("all background", cv::Mat::zeros(size, CV_8UC1), 0, false, 0, false);
    add("one column", smoothForeground(rng, 1, 1 << 20, 2.0), 0, false, 0, false);
    add("one row", smoothForeground(rng, 1 << 20, 1, 2.0), 0, false, 0, false);
    return all;
}

// The blob set labelled on several threads is the sequential scan's: the same blobs in the same
// order with the same codes and holes, and every operator's value on a sample of them (the
// operators measure nothing but the codes, which the structure compares for every blob). The
// thread counts put band borders from every row (256 threads: 1024 bands) to every 86th.
// 4-connected blobs, which only the bands label, are compared with one band on one thread.
TEST(ParallelLabelling, EqualsTheSequentialScanBitForBit) {
    const std::vector<Problem> all = parallelProblems();
    for (size_t i = 0; i < 2 * all.size(); ++i) {
        const bool four = i >= all.size();
        const Problem& problem = all[i % all.size()];
        auto label = [&](IplImage* pixels, IplImage* mask, Blob_vector& list) {
            if (!four) return ComponentLabeling(pixels, mask, problem.background, list);
            tqcv::LabelOptions options;
            options.connectivity = 4;
            return tqcv::labelComponents(pixels, mask, problem.background, options, list);
        };
        HostImage image(problem.pixels, problem.padding, problem.roi);
        std::unique_ptr<HostImage> mask;
        if (!problem.mask.empty()) mask.reset(new HostImage(problem.mask, problem.padding, false));
        IplImage* maskImage = mask ? mask->get() : nullptr;
        const CvSize size = cvGetSize(image.get());
        IplImage* canvas = cvCreateImage(size, IPL_DEPTH_8U, 1);
        const tqcv::fuzz::OperatorParameters a =
            parametersFor(image.get(), maskImage, static_cast<int>(i));
        Operators ops = tqcv::fuzz::everyOperator(a);
        // The operators read nothing but the codes, which the structure compares for every
        // blob: they are measured on a sample, and on one of the thread counts.
        auto figures = [&](Blobs& blobs, bool measured) {
            Figures f;
            f.add("blobs", static_cast<double>(blobs.list.size()));
            const size_t sample = std::max<size_t>(211, blobs.list.size() / 24);
            for (size_t k = 0; k < blobs.list.size(); ++k) {
                addStructure(*blobs.list[k], f);
                if (measured && k % sample == 0) measureBlob(*blobs.list[k], a, ops, canvas, f);
            }
            return f;
        };
        Blobs sequential;
        {
            tqcv::test::ThreadSetting one(1);
            ASSERT_TRUE(label(image.get(), maskImage, sequential.list));
        }
        const Figures structure = figures(sequential, false);
        const Figures measures = figures(sequential, true);
        // Two threads label a million pixels on one (as above): no band to compare for four.
        for (int threads : four ? std::vector<int>{3, 16, 256} : std::vector<int>{2, 3, 16, 256}) {
            const std::string what = problem.name + (four ? ", 4-connected, " : ", ") +
                                     std::to_string(threads) + " threads";
            SCOPED_TRACE(what);
            Blobs parallel;
            {
                tqcv::test::ThreadSetting several(threads);
                ASSERT_TRUE(label(image.get(), maskImage, parallel.list));
            }
            const bool measured = threads == 3;
            expectSameBits(measured ? measures : structure, figures(parallel, measured), what);
        }
        cvReleaseImage(&canvas);
    }
}

}  // namespace
