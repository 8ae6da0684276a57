// Label images and pixel statistics (tqcv::labelImage): the blob set's numbering and features
// bit for bit, OpenCV's 8- or 4-connected components as the partition (of the foreground with
// its holes filled, when they are), on one thread and on several.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

#include "tests/support/thread_setting.hpp"

namespace {

// Comparing bytes is stricter than == for zeros, since 0.0 and -0.0 differ, yet it accepts two
// NaNs with the same bits, which == would reject.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    std::string name;
    cv::Mat pixels;
    cv::Mat mask;  // empty: none
    // A pixel is foreground when it differs from this value, so the foreground need not be 255 and
    // can even be 0.
    unsigned char background;
};

cv::Mat noise(int rows, int cols, double sigma, double level, unsigned seed) {
    cv::Mat field(rows, cols, CV_32F), blurred;
    cv::RNG(seed).fill(field, cv::RNG::UNIFORM, 0.0, 1.0);
    // With Size(0, 0) the kernel size is derived from sigma, so a sigma of 0 has to skip the blur
    // instead of passing through it.
    if (sigma > 0) {
        cv::GaussianBlur(field, blurred, cv::Size(0, 0), sigma);
        field = blurred;
    }
    return field > level;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"single-pixel noise", noise(97, 131, 0, 0.5, 1), cv::Mat(), 0});
    all.push_back({"smooth blobs with holes", noise(1030, 1024, 2.5, 0.5, 2), cv::Mat(), 0});
    // The inversion leaves 0 where the noise exceeds 0.6. With background 255, those zeros are the
    // foreground.
    cv::Mat inverted = ~noise(1024, 1030, 1.5, 0.6, 3);
    cv::Mat mask(inverted.size(), CV_8UC1, cv::Scalar(255));
    // Clears the mask at roughly 30% of the pixels, scattered singly, so it cuts through blobs and
    // pierces them as well as trimming their edges.
    mask.setTo(0, noise(1024, 1030, 0, 0.7, 5));
    all.push_back({"background 255, masked", inverted, mask, 255});
    cv::Mat rings = cv::Mat::zeros(1024, 1024, CV_8UC1);
    // Radii run 500, 493, ... down to 10. A step of 7 against a line thickness of 2 keeps
    // background between neighbouring rings, so each ring encloses all the smaller ones.
    for (int r = 500; r > 3; r -= 7) cv::circle(rings, cv::Point(512, 512), r, 255, 2);
    all.push_back({"rings in rings", rings, cv::Mat(), 0});
    // The value 9 checks that any value other than the background counts as foreground.
    all.push_back({"all foreground", cv::Mat(3, 5, CV_8UC1, cv::Scalar(9)), cv::Mat(), 0});
    // Gives zero blobs, so every statistics column must come back empty.
    all.push_back({"all background", cv::Mat::zeros(4, 4, CV_8UC1), cv::Mat(), 0});
    return all;
}

// The foreground with its holes filled, by OpenCV: what a flood from outside the image (through
// background joined as the blobs' holes are, 4- beside 8-connected blobs) does not reach.
cv::Mat filledByFlood(const cv::Mat& foreground, int connectivity) {
    cv::Mat padded;
    // The one-pixel background frame links all sides of the outside. Without it, a blob touching
    // the image edge could cut the flood off from outer background, or cover the seed at (0, 0).
    cv::copyMakeBorder(foreground, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    // 128 is neither 0 nor 255, the two values a comparison mask holds, so flooded pixels stay
    // distinct from both the foreground and the unreached holes.
    cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(),
                  connectivity == 8 ? 4 : 8);
    // The offset of 1 drops the frame again. Foreground and unreached holes both become 255.
    return padded(cv::Rect(1, 1, foreground.cols, foreground.rows)) != 128;
}

// Every statistic equals the blob set's feature (the numbering is the blob set's); the label
// image has the partition of OpenCV's components joined alike; each label's pixel count is the
// statistic. For each joining: 8- and 4-connected, holes kept and filled.
TEST(LabelImage, IsTheBlobSetsNumberingAndFeaturesAsOpenCVsPartition) {
    // The order must match columnsGot below, because the two lists are paired by index;
    // min_x_at_min_y is checked against firstX.
    const char* features[] = {"pixel_count", "centroid_x", "centroid_y", "min_x",
                              "min_y",       "max_x",      "max_y",      "min_x_at_min_y"};
    for (const Case& c : cases())
        for (const tqcv::LabelOptions options :
             {tqcv::LabelOptions{8, false}, {4, false}, {8, true}, {4, true}}) {
            const std::string joining = std::to_string(options.connectivity) + "-connected" +
                                        (options.fillHoles ? ", holes filled" : "");
            // The header shares the Mat's pixels without copying them, so the case must outlive
            // it.
            IplImage image = cvIplImage(c.pixels);
            IplImage maskHeader;
            IplImage* mask = nullptr;
            if (!c.mask.empty()) {
                maskHeader = cvIplImage(c.mask);
                mask = &maskHeader;
            }
            CBlobResult blobs(&image, mask, c.background, options);
            tqcv::MeasureTable table;
            std::vector<tqcv::FeatureColumn> columns;
            for (const char* name : features) {
                tqcv::FeatureColumn column;
                column.feature = tqcv::findFeature(name);
                columns.push_back(column);
            }
            ASSERT_TRUE(table.setColumns(columns, nullptr));
            const std::vector<std::vector<double>> expected = table.measureColumns(blobs);

            // The reference foreground is built from the pixels alone, independently of the blob
            // set.
            cv::Mat foreground = c.pixels != c.background;
            if (mask) foreground &= c.mask != 0;
            // Filling comes after masking, so pixels that the mask removed inside a blob are holes
            // too and get filled.
            if (options.fillHoles) foreground = filledByFlood(foreground, options.connectivity);
            cv::Mat theirs;
            // OpenCV counts the background label 0 as a component, hence the -1: an all-background
            // image returns 1 and gives 0 blobs.
            const int components =
                cv::connectedComponents(foreground, theirs, options.connectivity, CV_32S) - 1;
            ASSERT_EQ(components, blobs.GetNumBlobs()) << c.name << ", " << joining;

            // Each thread count is held to the same expected values, so the numbering and the
            // rounding of the statistics may not depend on how the work is split.
            for (int threads : {1, 3, 16}) {
                const std::string what =
                    c.name + ", " + joining + ", " + std::to_string(threads) + " threads";
                SCOPED_TRACE(what);
                tqcv::test::ThreadSetting setting(threads);
                // Prefilled with -7 so that a pixel left unwritten is caught: it fails the zero
                // test on background and the lower bound of 1 on foreground.
                cv::Mat labels(c.pixels.size(), CV_32S, cv::Scalar(-7));
                tqcv::BlobLabels stats;
                ASSERT_TRUE(tqcv::labelImage(&image, mask, c.background, labels.ptr<std::int32_t>(),
                                             labels.step, &stats, options));
                const std::vector<double>* columnsGot[] = {
                    &stats.pixelCount, &stats.centroidX, &stats.centroidY, &stats.minX,
                    &stats.minY,       &stats.maxX,      &stats.maxY,      &stats.firstX};
                for (size_t f = 0; f < expected.size(); ++f) {
                    // Equal sizes must be established before the loop below indexes both columns.
                    ASSERT_EQ(columnsGot[f]->size(), expected[f].size()) << features[f];
                    for (size_t b = 0; b < expected[f].size(); ++b)
                        ASSERT_TRUE(sameBits((*columnsGot[f])[b], expected[f][b]))
                            << features[f] << " of blob " << b + 1 << ": " << (*columnsGot[f])[b]
                            << " against the blob's " << expected[f][b];
                }
                // One label of ours to each of OpenCV's and back; 0 exactly off the blobs.
                std::map<int, int> toTheirs, toOurs;
                std::vector<double> counted(stats.pixelCount.size(), 0.0);
                for (int y = 0; y < labels.rows; ++y)
                    for (int x = 0; x < labels.cols; ++x) {
                        const int a = labels.at<int>(y, x), t = theirs.at<int>(y, x);
                        ASSERT_EQ(a == 0, t == 0) << "at (" << x << ", " << y << ")";
                        if (a == 0) continue;
                        // These range checks also guard the indexing of counted, where label a
                        // belongs to entry a - 1.
                        ASSERT_GE(a, 1);
                        ASSERT_LE(a, blobs.GetNumBlobs());
                        ++counted[a - 1];
                        // emplace keeps the first pairing and returns it. If label 3 was first
                        // seen with OpenCV's 5, a later pixel pairing 3 with 6 gets 5 back and
                        // fails, which means two components were merged.
                        ASSERT_EQ(toTheirs.emplace(a, t).first->second, t);
                        // The reverse map catches the opposite error, one OpenCV component split
                        // between two labels.
                        ASSERT_EQ(toOurs.emplace(t, a).first->second, a);
                    }
                for (size_t b = 0; b < counted.size(); ++b)
                    ASSERT_EQ(counted[b], stats.pixelCount[b]) << "label " << b + 1;
            }
        }
}

// Windows of an image labelled in the image's place: every blob that lies wholly inside its
// window, away from the window edges inside the image, has every default feature and the
// border features of the image's own blob with the same first pixel, bit for bit.
TEST(LabelWindow, BlobsInsideTheirWindowAreTheImagesOwn) {
    const cv::Mat pixels = noise(300, 410, 2.0, 0.55, 21);
    IplImage image = cvIplImage(pixels);
    std::vector<tqcv::FeatureColumn> columns = tqcv::defaultColumns(nullptr);
    // Adds the same feature twice, once counting only the x border and once only the y border; the
    // names tell the columns apart.
    for (bool xBorder : {false, true}) {
        tqcv::FeatureColumn border;
        border.feature = tqcv::findFeature("extern_perimeter");
        border.arguments.xBorder = xBorder;
        border.arguments.yBorder = !xBorder;
        border.name = xBorder ? "extern_x" : "extern_y";
        columns.push_back(border);
    }
    tqcv::MeasureTable table;
    ASSERT_TRUE(table.setColumns(columns, nullptr));
    CBlobResult whole(&image, nullptr, 0);
    const std::vector<std::vector<double>> expected = table.measureColumns(whole);
    std::vector<double> row(columns.size());
    int compared = 0;
    // The upper two windows meet at column 137 and the lower two at column 250, so blobs crossing
    // those seams are cut. Windows start away from the origin to exercise the offset.
    for (const cv::Rect window : {cv::Rect(0, 0, 137, 120), cv::Rect(137, 0, 273, 120),
                                  cv::Rect(50, 120, 200, 180), cv::Rect(250, 120, 160, 180)}) {
        // The clone has its own buffer and row step, so the labelling sees nothing of the
        // neighbouring pixels.
        cv::Mat part = pixels(window).clone();
        IplImage header = cvIplImage(part);
        Blob_vector blobs;
        ASSERT_TRUE(tqcv::labelWindow(&header, nullptr, 0, cvPoint(window.x, window.y),
                                      cvGetSize(&image), blobs));
        for (CBlob* blob : blobs) {
            const CvRect box = blob->GetBoundingBox();
            // A side counts as open only where the window ends inside the image. For the window
            // starting at column 137, a box at x 137 might continue into column 136 and is
            // skipped, while 138 qualifies. Where the window reaches the image border, touching it
            // is fine.
            const bool inside = (box.x > window.x || window.x == 0) &&
                                (box.y > window.y || window.y == 0) &&
                                (box.x + box.width < window.x + window.width - 1 ||
                                 window.x + window.width == pixels.cols) &&
                                (box.y + box.height < window.y + window.height - 1 ||
                                 window.y + window.height == pixels.rows);
            if (inside) {
                // The whole image's blob with the same box and area: boxes of different blobs
                // of one image may coincide, areas too, but not both here.
                int match = -1;
                for (int b = 0; b < whole.GetNumBlobs(); ++b) {
                    const CvRect other = whole.GetBlob(b)->GetBoundingBox();
                    if (other.x == box.x && other.y == box.y && other.width == box.width &&
                        other.height == box.height && whole.GetBlob(b)->Area() == blob->Area())
                        match = b;
                }
                // EXPECT rather than ASSERT, so a missing match still runs on to the delete below.
                EXPECT_GE(match, 0) << "window blob at (" << box.x << ", " << box.y << ")";
                if (match >= 0) {
                    table.measureRow(*blob, row.data());
                    for (size_t c = 0; c < columns.size(); ++c) {
                        // The id depends on the numbering within the window, which differs from
                        // the whole image's.
                        if (table.columns()[c].name == "id") continue;
                        EXPECT_TRUE(sameBits(row[c], expected[c][match]))
                            << table.columns()[c].name << " of the blob at (" << box.x << ", "
                            << box.y << "): " << row[c] << " against " << expected[c][match];
                    }
                    ++compared;
                }
            }
            // labelWindow hands over raw pointers that the caller must free, including those of
            // blobs not compared.
            delete blob;
        }
    }
    EXPECT_GT(compared, 40) << "too few blobs inside their windows to show anything";
    Blob_vector none;
    cv::Mat part = pixels(cv::Rect(0, 0, 20, 20)).clone();
    IplImage header = cvIplImage(part);
    // 400 + 20 is 420, past the image's 410 columns.
    EXPECT_FALSE(tqcv::labelWindow(&header, nullptr, 0, cvPoint(400, 0), cvGetSize(&image), none))
        << "a window reaching past the image";
    EXPECT_FALSE(tqcv::labelWindow(&header, nullptr, 0, cvPoint(-1, 0), cvGetSize(&image), none));
}

TEST(LabelImage, RefusesWhatLabellingRefuses) {
    cv::Mat pixels = noise(20, 30, 0, 0.5, 9), colour(20, 30, CV_8UC3, cv::Scalar::all(1));
    cv::Mat smallMask(10, 30, CV_8UC1, cv::Scalar(1));
    IplImage image = cvIplImage(pixels), colourImage = cvIplImage(colour),
             maskImage = cvIplImage(smallMask);
    // Tightly packed rows of 30 four-byte labels, so the smallest valid step is 120 bytes; the
    // last refusal passes 116.
    std::vector<std::int32_t> labels(20 * 30);
    tqcv::BlobLabels stats;
    struct Refusal {
        const char* what;
        IplImage* image;
        IplImage* mask;
        size_t step;
    } refusals[] = {
        {"no image", nullptr, nullptr, 30 * 4},
        {"three channels", &colourImage, nullptr, 30 * 4},
        {"a mask of another size", &image, &maskImage, 30 * 4},
        {"label rows shorter than the image's", &image, nullptr, 29 * 4},
    };
    for (const Refusal& r : refusals)
        EXPECT_FALSE(tqcv::labelImage(r.image, r.mask, 0, labels.data(), r.step, &stats)) << r.what;
    // With no label buffer, a step of 0 is accepted, although a short step is refused when there
    // is one.
    EXPECT_TRUE(tqcv::labelImage(&image, nullptr, 0, nullptr, 0, &stats)) << "statistics alone";
    EXPECT_EQ(static_cast<int>(stats.pixelCount.size()),
              CBlobResult(&image, nullptr, 0).GetNumBlobs());
}

}  // namespace
