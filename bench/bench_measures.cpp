// The blob measures that scikit-image's regionprops_table defines alike, against it on the same
// images: 2048^2 thresholded smoothed noise, 2048^2 salt noise (1 %) and photograph-like images
// made here and thresholded with Otsu's method (no photographs are shipped). Prints the times,
// their ratio, how far every shared measure agrees, and the time of all the library's measures.
//
//   bench_measures [runs]        (Debian's /usr/bin/python3 with python3-skimage)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

namespace {

namespace fs = std::filesystem;

// ---- Images ----------------------------------------------------------------------------------

constexpr int kSide = 2048;

struct TestImage {
    std::string name;
    cv::Mat binary;  // 255 on the blobs
    cv::Mat grey;    // what the grey measures read
};

cv::Mat uniformNoise(cv::RNG& rng, int side) {
    cv::Mat noise(side, side, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    return noise;
}

cv::Mat toGrey(const cv::Mat& values) {
    cv::Mat grey;
    cv::normalize(values, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
    return grey;
}

TestImage smoothedNoise(cv::RNG& rng) {
    cv::Mat blurred;
    cv::GaussianBlur(uniformNoise(rng, kSide), blurred, cv::Size(0, 0), 4.0);
    TestImage t{"smoothed noise 2048²", {}, toGrey(blurred)};
    cv::threshold(t.grey, t.binary, 127, 255, cv::THRESH_BINARY);
    return t;
}

TestImage saltNoise(cv::RNG& rng) {
    TestImage t{"1 % salt noise 2048²", uniformNoise(rng, kSide) < 0.01, {}};
    cv::Mat shade(kSide, kSide, CV_8U);
    rng.fill(shade, cv::RNG::UNIFORM, 0, 256);
    t.grey = shade;
    return t;
}

// Cells under a microscope: bright ellipses of many sizes, some touching, on an unevenly lit
// background, blurred by the optics and noisy; thresholded with Otsu's method.
TestImage cells(cv::RNG& rng) {
    cv::Mat light(kSide, kSide, CV_32F);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - kSide * 0.4) / kSide, dy = (y - kSide * 0.6) / kSide;
            light.at<float>(y, x) = static_cast<float>(70 - 60 * (dx * dx + dy * dy));
        }
    for (int i = 0; i < 6000; ++i) {
        const cv::Point centre(rng.uniform(0, kSide), rng.uniform(0, kSide));
        const int a = rng.uniform(3, 28), b = std::max(2, a - rng.uniform(0, a / 2 + 1));
        cv::ellipse(light, centre, cv::Size(a, b), rng.uniform(0.0, 180.0), 0, 360,
                    cv::Scalar(rng.uniform(90.0, 170.0)), cv::FILLED);
    }
    cv::GaussianBlur(light, light, cv::Size(0, 0), 1.5);
    cv::Mat noise(kSide, kSide, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 9.0);
    TestImage t{"photo-like cells 2048²", {}, {}};
    cv::Mat(light + noise).convertTo(t.grey, CV_8U);
    cv::threshold(t.grey, t.binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return t;
}

// A textured scene: noise at three scales under a vignette, thresholded with Otsu's method;
// irregular regions with holes and many specks.
TestImage texture(cv::RNG& rng) {
    cv::Mat sum = cv::Mat::zeros(kSide, kSide, CV_32F);
    for (double sigma : {2.0, 9.0, 40.0}) {
        cv::Mat blurred;
        cv::GaussianBlur(uniformNoise(rng, kSide), blurred, cv::Size(0, 0), sigma);
        cv::normalize(blurred, blurred, -1, 1, cv::NORM_MINMAX);
        sum += blurred * (sigma / 40.0 + 0.3);
    }
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = x / double(kSide) - 0.5, dy = y / double(kSide) - 0.5;
            sum.at<float>(y, x) -= static_cast<float>(1.2 * (dx * dx + dy * dy));
        }
    TestImage t{"photo-like texture 2048²", {}, toGrey(sum)};
    cv::threshold(t.grey, t.binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return t;
}

// ---- The library -----------------------------------------------------------------------------

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Every feature of the table that takes no parameter, the grey ones on the grey image and the
// border ones with the image border on both sides.
std::vector<std::unique_ptr<COperadorBlob>> everyMeasure(IplImage* grey) {
    tqcv::FeatureArguments a;
    a.grey = grey;
    a.xBorder = a.yBorder = true;
    std::vector<std::unique_ptr<COperadorBlob>> ops;
    for (const tqcv::FeatureInfo& f : tqcv::featureTable())
        if ((f.inputs & tqcv::kFeatureNeedsParameters) == 0) ops.push_back(f.make(a));
    return ops;
}

// The library's features that scikit-image's properties below define alike, every one checked
// equal (compare). Measures of the same name but another definition (area, perimeter, the
// convex hull's, solidity, extent, eccentricity, Feret diameter, orientation and axis lengths,
// filled area) are neither timed nor counted here.
const char* const kShared[] = {
    "min_x",
    "min_y",
    "max_x",
    "max_y",         // bbox
    "pixel_count",   // area
    "euler_number",  // euler_number
    "centroid_x",
    "centroid_y",  // centroid
    "weighted_centroid_x",
    "weighted_centroid_y",  // centroid_weighted
    "mu20",
    "mu11",
    "mu02",
    "mu30",
    "mu21",
    "mu12",
    "mu03",
    "nu20",
    "nu11",
    "nu02",
    "nu30",
    "nu21",
    "nu12",
    "nu03",
    "hu1",
    "hu2",
    "hu3",
    "hu4",
    "hu5",
    "hu6",
    "hu7",
    "grey_min",
    "grey_max",
    "mean",                 // intensity_min, _max, _mean
    "equivalent_diameter",  // equivalent_diameter_area
};

std::vector<std::unique_ptr<COperadorBlob>> sharedMeasures(IplImage* grey) {
    tqcv::FeatureArguments a;
    a.grey = grey;
    std::vector<std::unique_ptr<COperadorBlob>> ops;
    for (const char* name : kShared) ops.push_back(tqcv::findFeature(name)->make(a));
    return ops;
}

struct LibraryRun {
    double seconds = 0;
    int blobs = 0;
    int measures = 0;
    std::map<std::string, std::vector<double>> values;  // by feature name
    std::vector<CvPoint> starts;
};

// Labelling and the measures of every blob, the best time of `runs`.
LibraryRun runLibrary(const TestImage& t, int runs, bool every) {
    LibraryRun best;
    best.seconds = 1e300;
    IplImage binary = cvIplImage(t.binary), grey = cvIplImage(t.grey);
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const CBlobResult set(&binary, nullptr, 0);
        auto ops = every ? everyMeasure(&grey) : sharedMeasures(&grey);
        std::vector<std::vector<double>> values;
        for (auto& op : ops) values.push_back(set.GetSTLResult(op.get()));
        const double took = seconds(start);
        if (took < best.seconds) {
            best.seconds = took;
            best.blobs = set.GetNumBlobs();
            best.measures = static_cast<int>(ops.size());
            for (size_t i = 0; i < ops.size(); ++i)
                best.values[tqcv::findFeature(ops[i]->GetNom())->name] = values[i];
            best.starts.clear();
            for (int b = 0; b < set.GetNumBlobs(); ++b) {
                // The first run of a blob's pixels starts at its first pixel in raster order.
                CBlob blob = set.GetBlob(b);
                const std::vector<tqcv::PixelRun> runsOfBlob = tqcv::blobPixelRuns(blob);
                best.starts.push_back(cvPoint(runsOfBlob.front().x0, runsOfBlob.front().y));
            }
        }
    }
    return best;
}

// ---- scikit-image ----------------------------------------------------------------------------

// regionprops_table with the properties it defines as the library's shared measures do; it
// writes the label image and each property's column as raw float64 for the comparison.
const char* const kScript = R"PY(
import sys, time
import numpy as np
from skimage import io, measure

binary_path, grey_path, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
binary = io.imread(binary_path) > 0
grey = io.imread(grey_path)
properties = ("label", "bbox", "area", "euler_number", "centroid", "centroid_weighted",
              "moments_central", "moments_normalized", "moments_hu", "intensity_min",
              "intensity_max", "intensity_mean", "equivalent_diameter_area")
best = None
for _ in range(runs):
    start = time.perf_counter()
    labels = measure.label(binary, connectivity=2)
    table = measure.regionprops_table(labels, intensity_image=grey, properties=properties)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
labels.astype(np.int32).tofile(out + "/labels.i32")
names = []
for name, column in table.items():
    np.asarray(column, dtype=np.float64).tofile(out + "/" + name + ".f64")
    names.append(name)
with open(out + "/result.txt", "w") as f:
    f.write("%r %d\n" % (best, len(table["label"])))
    f.write(" ".join(names) + "\n")
)PY";

struct SkimageRun {
    double seconds = -1;
    int regions = 0;
    cv::Mat labels;  // int32
    std::map<std::string, std::vector<double>> columns;
};

std::vector<double> readColumn(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<double> values;
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    return values;
}

SkimageRun runSkimage(const TestImage& t, const fs::path& folder, int runs) {
    SkimageRun result;
    const fs::path binary = folder / "binary.png", grey = folder / "grey.png";
    cv::imwrite(binary.string(), t.binary);
    cv::imwrite(grey.string(), t.grey);
    const fs::path script = folder / "regionprops.py";
    std::ofstream(script) << kScript;
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + binary.string() +
                                "' '" + grey.string() + "' '" + folder.string() + "' " +
                                std::to_string(runs);
    if (std::system(command.c_str()) != 0) return result;
    std::ifstream in(folder / "result.txt");
    in >> result.seconds >> result.regions;
    std::string line, name;
    std::getline(in, line);
    std::getline(in, line);
    std::istringstream names(line);
    while (names >> name) result.columns[name] = readColumn(folder / (name + ".f64"));
    std::vector<int> labels(static_cast<size_t>(kSide) * kSide);
    std::ifstream(folder / "labels.i32", std::ios::binary)
        .read(reinterpret_cast<char*>(labels.data()),
              static_cast<std::streamsize>(labels.size() * sizeof(int)));
    result.labels = cv::Mat(kSide, kSide, CV_32S, labels.data()).clone();
    return result;
}

// ---- Agreement -------------------------------------------------------------------------------

// The largest relative difference of each shared measure (of scale 1 for the integers and the
// box, whose differences are whole numbers).
struct Agreement {
    std::map<std::string, double> worst;  // by the library's feature name
    double largest() const {
        double w = 0;
        for (const auto& [name, value] : worst) w = std::max(w, value);
        return w;
    }
};

// Blob i is matched to the region labelled at its first pixel. scikit-image's box is half-open,
// its moments take (row, column): moments_central-i-j is the library's mu of order (j, i), and
// its seventh Hu invariant, which a mirror image negates, is the library's with the sign changed.
Agreement compare(const LibraryRun& ours, const SkimageRun& theirs) {
    // The library's measure, scikit-image's column, the sign and offset that relate them.
    struct Pair {
        const char* ours;
        std::string theirs;
        double sign = 1, offset = 0;
    };
    std::vector<Pair> pairs = {
        {"min_y", "bbox-0"},
        {"min_x", "bbox-1"},
        {"max_y", "bbox-2", 1, 1},
        {"max_x", "bbox-3", 1, 1},
        {"pixel_count", "area"},
        {"euler_number", "euler_number"},
        {"centroid_y", "centroid-0"},
        {"centroid_x", "centroid-1"},
        {"weighted_centroid_y", "centroid_weighted-0"},
        {"weighted_centroid_x", "centroid_weighted-1"},
        {"grey_min", "intensity_min"},
        {"grey_max", "intensity_max"},
        {"mean", "intensity_mean"},
        {"equivalent_diameter", "equivalent_diameter_area"},
    };
    // (p, q) of each moment: scikit-image's column is moments_*-q-p.
    const char* const orders[] = {"20", "11", "02", "30", "21", "12", "03"};
    static const char* const kMu[] = {"mu20", "mu11", "mu02", "mu30", "mu21", "mu12", "mu03"};
    static const char* const kNu[] = {"nu20", "nu11", "nu02", "nu30", "nu21", "nu12", "nu03"};
    for (int k = 0; k < 7; ++k) {
        const std::string qp = std::string(1, orders[k][1]) + "-" + orders[k][0];
        pairs.push_back({kMu[k], "moments_central-" + qp});
        pairs.push_back({kNu[k], "moments_normalized-" + qp});
    }
    static const char* const kHu[] = {"hu1", "hu2", "hu3", "hu4", "hu5", "hu6", "hu7"};
    for (int k = 0; k < 7; ++k)
        pairs.push_back({kHu[k], "moments_hu-" + std::to_string(k), k == 6 ? -1.0 : 1.0});

    Agreement a;
    for (const Pair& pair : pairs) {
        const std::vector<double>& mine = ours.values.at(pair.ours);
        const std::vector<double>& column = theirs.columns.at(pair.theirs);
        double& worst = a.worst[pair.ours];
        for (int b = 0; b < ours.blobs; ++b) {
            const CvPoint s = ours.starts[static_cast<size_t>(b)];
            const size_t r = static_cast<size_t>(theirs.labels.at<int>(s.y, s.x) - 1);
            const double x = mine[static_cast<size_t>(b)] + pair.offset;
            const double y = pair.sign * column[r];
            const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
            worst = std::max(worst, std::fabs(x - y) / scale);
        }
    }
    return a;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string scientific(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1e", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    cv::RNG rng(20241224);
    std::vector<std::function<TestImage(cv::RNG&)>> makers = {smoothedNoise, saltNoise, cells,
                                                              texture};
    const fs::path folder =
        fs::temp_directory_path() / ("tqcv-bench-measures-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::printf(
        "Labelling and measuring every blob, best of %d runs. Shared: the library's %zu measures "
        "that scikit-image's label and regionprops_table define alike (%zu properties: bbox, "
        "area, euler_number, centroid, centroid_weighted, moments_central, moments_normalized, "
        "moments_hu, intensity_min, intensity_max, intensity_mean, equivalent_diameter_area), "
        "each checked equal blob by blob; the ratio is of those two times. All: every measure "
        "of the library without parameters, for its own cost (scikit-image has no such "
        "set).\n\n",
        runs, std::size(kShared), std::size_t(12));
    std::printf(
        "| Image | Blobs | Shared, tqcvtools | Shared, scikit-image | Ratio | Largest relative "
        "difference | All measures, tqcvtools |\n");
    std::printf("|---|---:|---:|---:|---:|---|---:|\n");
    int status = 0;
    for (const auto& make : makers) {
        const TestImage t = make(rng);
        const LibraryRun shared = runLibrary(t, runs, false);
        const LibraryRun all = runLibrary(t, runs, true);
        const SkimageRun theirs = runSkimage(t, folder, runs);
        if (theirs.seconds < 0 || theirs.regions != shared.blobs) {
            std::printf("| %s | %d | scikit-image failed or found %d regions |\n", t.name.c_str(),
                        shared.blobs, theirs.regions);
            status = 1;
            continue;
        }
        const Agreement a = compare(shared, theirs);
        std::string worstName;
        for (const auto& [name, value] : a.worst)
            if (value == a.largest()) worstName = name;
        std::printf("| %s | %d | %s ms | %s ms | %s× | %s (%s) | %s ms (%d) |\n", t.name.c_str(),
                    shared.blobs, fixed(shared.seconds * 1e3, 1).c_str(),
                    fixed(theirs.seconds * 1e3, 0).c_str(),
                    fixed(theirs.seconds / shared.seconds, 0).c_str(),
                    scientific(a.largest()).c_str(), worstName.c_str(),
                    fixed(all.seconds * 1e3, 1).c_str(), all.measures);
        std::fflush(stdout);
        if (a.largest() > 1e-9 || theirs.seconds / shared.seconds < 20) status = 1;
    }
    fs::remove_all(folder);
    std::printf(
        "\nGoal: at least 20× scikit-image's speed for the same properties on every "
        "image, and every shared measure within 1e-9 of scikit-image's: %s\n",
        status == 0 ? "met" : "NOT met");
    return status;
}
