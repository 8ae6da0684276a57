// Thread independence: separate objects used in 8 threads at once give exactly the results of
// the same work done in one thread. Built and run under ThreadSanitizer by `make tsan`.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>
#include <tqcvtools/threads.hpp>

#include "fuzz/blob_operators.hpp"
#include "tests/support/synthetic_target.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Results compared bit for bit, so that a NaN equals itself.
using Figures = std::vector<double>;

bool sameBits(const Figures& a, const Figures& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A grey image of random discs and rings for one seed, and a mask with a few holes in it.
struct Scene {
    CIplImage grey;
    CIplImage mask;

    explicit Scene(unsigned seed)
        : grey(160, 120, IPL_DEPTH_8U, 1), mask(160, 120, IPL_DEPTH_8U, 1) {
        std::mt19937 rng(seed);
        cv::Mat g = cv::cvarrToMat(grey()), m = cv::cvarrToMat(mask());
        g.setTo(0);
        m.setTo(255);
        for (int i = 0; i < 40; ++i) {
            const cv::Point c(static_cast<int>(rng() % 160), static_cast<int>(rng() % 120));
            const int r = 2 + static_cast<int>(rng() % 12);
            const int thickness = rng() % 3 == 0 ? 2 : cv::FILLED;
            cv::circle(g, c, r, cv::Scalar(40 + rng() % 200), thickness, cv::LINE_8);
        }
        for (int i = 0; i < 6; ++i)
            cv::circle(m, cv::Point(static_cast<int>(rng() % 160), static_cast<int>(rng() % 120)),
                       3, cv::Scalar(0), cv::FILLED);
    }
};

void appendBlobFigures(CBlob& blob, Scene& scene, Figures& out) {
    const CvRect box = blob.GetBoundingBox();
    const CvBox2D ellipse = blob.GetEllipse();
    out.insert(
        out.end(),
        {static_cast<double>(blob.GetID()), blob.Area(), blob.Perimeter(), blob.Moment(1, 0),
         blob.Moment(0, 2), blob.Moment(1, 1), static_cast<double>(box.x),
         static_cast<double>(box.y), static_cast<double>(box.width),
         static_cast<double>(box.height), ellipse.center.x, ellipse.center.y, ellipse.size.width,
         ellipse.size.height, ellipse.angle, blob.ExternPerimeter(scene.mask(), true, false),
         static_cast<double>(blob.Exterior(nullptr, false, false)), blob.Mean(scene.grey()),
         blob.StdDev(scene.grey())});
    CvSeq* hull = blob.GetConvexHull();
    out.push_back(hull ? hull->total : -1);
    if (hull) cvClearSeq(hull);
}

// Labelling with and without the mask, every measure of every blob, copies and a join.
Figures labelAndMeasure(unsigned seed) {
    Scene scene(seed);
    Figures out;
    for (IplImage* mask : {static_cast<IplImage*>(nullptr), scene.mask()}) {
        Blob_vector blobs;
        if (!ComponentLabeling(scene.grey(), mask, 0, blobs)) return {-1.0};
        out.push_back(static_cast<double>(blobs.size()));
        for (CBlob* blob : blobs) {
            CBlob copy(*blob);
            appendBlobFigures(copy, scene, out);
            appendBlobFigures(*blob, scene, out);
        }
        if (blobs.size() >= 2) {
            CBlob joined(blobs[0]);
            joined.JoinBlob(blobs[1]);
            out.push_back(static_cast<double>(joined.GetExternalContour()->GetChainCode()->total));
        }
        for (CBlob* blob : blobs) delete blob;
    }
    return out;
}

// A blob set of the scene: every feature of every blob, filters in place and into another
// set, joins, ranks and the report (its bytes are part of the result).
Figures setsAndFeatures(unsigned seed) {
    Scene scene(seed);
    Figures out;
    CBlobResult set(scene.grey(), scene.mask(), 0);
    tqcv::fuzz::OperatorParameters parameters;
    parameters.grey = scene.grey();
    parameters.mask = scene.mask();
    parameters.xBorder = true;
    parameters.p = 1;
    parameters.x = 80.0;
    parameters.y = 60.0;
    parameters.point = cvPoint2D32f(80.0f, 60.0f);
    tqcv::fuzz::Operators ops = tqcv::fuzz::everyOperator(parameters);
    for (auto& op : ops) {
        const CBlobResult copy(set);
        for (double v : copy.GetSTLResult(op.get())) out.push_back(v);
    }
    CBlobResult big;
    set.Filter(big, FilterInclude, CBlobGetArea(), ConditionGreater, 20.0);
    CBlobResult joined = big + set;
    joined.Filter(joined, FilterExclude, CBlobGetPerimeter(), ConditionInside, 10.0, 40.0);
    out.push_back(joined.GetNumBlobs());
    for (double v : joined.GetSTLResult(CBlobGetXCenter())) out.push_back(v);
    for (int rank = 0; rank < 3; ++rank) {
        CBlob nth;
        set.GetNthBlob(CBlobGetCompactness(), rank, nth);
        out.push_back(nth.GetID());
    }
    std::string report =
        std::string(TQCV_TEST_DATA_DIR) + "/threads-" + std::to_string(seed) + "-" +
        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".txt";
    joined.PrintBlobs(&report[0]);
    std::ifstream in(report, std::ios::binary);
    for (char c; in.get(c);) out.push_back(c);
    std::remove(report.c_str());
    return out;
}

// A million-pixel image for one seed, labelled on the library's threads when they are more than
// one: smooth noise with holes, or single-pixel noise; made once per seed before any thread
// starts.
const cv::Mat& largeImageFor(unsigned seed) {
    static const std::vector<cv::Mat> images = [] {
        std::vector<cv::Mat> all;
        for (unsigned s = 0; s < kThreads; ++s) {
            cv::Mat noise(1024 + 8 * static_cast<int>(s), 1024, CV_32F), blurred;
            cv::RNG(s + 11).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
            if (s % 2 == 0) {
                cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0 + s);
                noise = blurred;
            }
            all.push_back(noise > 0.5);
        }
        return all;
    }();
    return images[seed];
}

// The blob set of a large image: ids, areas, perimeters, boxes and hole counts of every blob.
Figures labelLarge(unsigned seed) {
    cv::Mat pixels = largeImageFor(seed);
    IplImage header = cvIplImage(pixels);
    Blob_vector blobs;
    if (!ComponentLabeling(&header, nullptr, 0, blobs)) return {-1.0};
    Figures out{static_cast<double>(blobs.size())};
    for (CBlob* blob : blobs) {
        const CvRect box = blob->GetBoundingBox();
        out.insert(out.end(),
                   {static_cast<double>(blob->GetID()), blob->Area(), blob->Perimeter(),
                    static_cast<double>(box.x), static_cast<double>(box.y),
                    static_cast<double>(box.width), static_cast<double>(box.height),
                    static_cast<double>(blob->GetExternalContour()->GetChainCode()
                                            ? blob->GetExternalContour()->GetChainCode()->total
                                            : -1)});
        delete blob;
    }
    return out;
}

// Rendered once per seed before any thread starts; every call clones its own patch.
const cv::Mat& crossingFor(unsigned seed) {
    static const std::vector<cv::Mat> patches = [] {
        std::vector<cv::Mat> all;
        for (unsigned s = 0; s < kThreads; ++s) {
            tqcv::test::TargetSpec target;
            target.width = 200 + 20 * static_cast<int>(s);
            target.height = 180 + 10 * static_cast<int>(s);
            target.cx = target.width / 2 + 0.1 * s;
            target.cy = target.height / 2 - 0.2 * s;
            target.angleDeg = 4.0 * s;
            target.squareSide = s % 2 ? 40.0 : 0.0;
            target.blurSigma = 0.7;
            target.noiseSigma = 2.0;
            target.seed = s + 1;
            all.push_back(tqcv::test::renderTarget(target));
        }
        return all;
    }();
    return patches[seed];
}

// One locator: every run overload, one and two levels, with a log; then corner refinement.
Figures locate(unsigned seed) {
    cv::Mat pixels = crossingFor(seed).clone();
    IplImage header = cvIplImage(pixels);
    CIplImage patch(&header);
    CalcPOI locator;
    Figures out;
    std::string log;
    for (int levels : {1, 2}) {
        double x = 0, y = 0, q = 0;
        out.push_back(locator.run(patch(), 7, 3, x, y, q, levels, nullptr, &log));
        out.insert(out.end(), {x, y, q});
        out.push_back(locator.run(patch(), x, y, q, levels, nullptr, nullptr));
        out.insert(out.end(), {x, y, q});
    }
    std::vector<unsigned char> raw(pixels.total() * 4, 9);
    for (size_t i = 0; i < pixels.total(); ++i) raw[4 * i] = pixels.data[i];
    double x = 0, y = 0, q = 0;
    out.push_back(
        locator.run(raw.data(), pixels.cols, pixels.rows, 0, 0, x, y, q, 2, nullptr, &log));
    out.insert(out.end(), {x, y, q});
    CvPoint2D32f corners[2] = {
        {static_cast<float>(pixels.cols / 2 + 2), static_cast<float>(pixels.rows / 2 - 1)},
        {30.0f, 30.0f}};
    out.push_back(
        locator.tqcvFindCornerSubPix(patch(), corners, 2, cvSize(11, 11), cvSize(-1, -1),
                                     cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, 30, 0.01)));
    for (const CvPoint2D32f& c : corners) out.insert(out.end(), {c.x, c.y});
    out.insert(out.end(), log.begin(), log.end());
    return out;
}

// Runs the work for seeds 0..7 once in this thread, then kRounds times in 8 threads at once,
// and compares every result of every thread with the single-thread one.
void expectThreadIndependent(const std::function<Figures(unsigned)>& work) {
    cv::setNumThreads(0);  // OpenCV runs no threads of its own
    std::vector<Figures> expected;
    for (unsigned seed = 0; seed < kThreads; ++seed) expected.push_back(work(seed));

    std::vector<std::vector<Figures>> got(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) got[t].push_back(work(t));
        });
    for (std::thread& thread : threads) thread.join();

    for (unsigned t = 0; t < kThreads; ++t) {
        ASSERT_GT(expected[t].size(), 20u) << "seed " << t << " did too little to prove anything";
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(sameBits(got[t][round], expected[t]))
                << "thread " << t << " round " << round;
    }
}

}  // namespace

TEST(Threads, LabellingAndBlobMeasuresAreIndependent) { expectThreadIndependent(labelAndMeasure); }

TEST(Threads, BlobSetsFeaturesFiltersAndReportsAreIndependent) {
    expectThreadIndependent(setsAndFeatures);
}

// Threads that label large images at once share the library's workers: one loop holds them and
// the others run their bands on their own thread. Every result is the sequential scan's.
TEST(Threads, LargeImagesLabelledAtOnceShareTheWorkers) {
    const int before = tqcv::getNumThreads();
    tqcv::setNumThreads(1);
    std::vector<Figures> sequential;
    for (unsigned seed = 0; seed < kThreads; ++seed) sequential.push_back(labelLarge(seed));
    tqcv::setNumThreads(4);
    for (unsigned seed = 0; seed < kThreads; ++seed)
        EXPECT_TRUE(sameBits(labelLarge(seed), sequential[seed])) << "seed " << seed;
    expectThreadIndependent(labelLarge);
    tqcv::setNumThreads(before);
}

TEST(Threads, LocatorsAreIndependent) {
    // The patches are clean crossings: the work being compared is successful location.
    for (unsigned seed = 0; seed < kThreads; ++seed) EXPECT_EQ(locate(seed)[0], 1.0) << seed;
    expectThreadIndependent(locate);
}
