// The C++ library's calibration results for the Python tests: renders chequerboard views of a
// known camera (tests/support/rendered_board.hpp), writes them as PNG files with the true
// corners, and records what the library computes on them with the settings each case names.
//
// Usage: calib_reference DIR. Writes DIR/view_K.png, DIR/clutter.png, DIR/camera.yml and
// DIR/reference.json (numbers with 17 significant digits, so they read back exactly).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

#include "tests/support/rendered_board.hpp"

namespace tqcv::test {
namespace {

// Computes reference results in one pass and gathers them as JSON text, built by small formatters
// that each return one value's text. Each settings struct yields both the library's options and
// the JSON that describes them, so a field added to one must be added to the other. The loop over
// the views comes first because its detections are the input of the calibrations. The JSON file is
// opened only after every computation has succeeded, so a run that fails earlier leaves
// reference.json as it was.
std::string num(double v) {
    // printf would write "nan" and "inf", which Python's json module refuses; it does read these
    // spellings, though they are outside strict JSON.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[40];
    // The longest result, such as -1.7976931348623157e+308, has 24 characters, so 40 are enough.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// The writer must return a std::string, since the separator before it is a bare character pointer.
// An empty vector gives "[]", which is still valid JSON.
template <class T, class Write>
std::string list(const std::vector<T>& values, Write write) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + write(values[i]);
    return out + "]";
}

std::string pointText(cv::Point2d p) { return "[" + num(p.x) + ", " + num(p.y) + "]"; }

std::string vec3Text(const cv::Vec3d& v) {
    return "[" + num(v[0]) + ", " + num(v[1]) + ", " + num(v[2]) + "]";
}

// Written row by row as nested arrays, so NumPy reads it as a 3 by 3 matrix without reshaping.
std::string matrixText(const cv::Matx33d& m) {
    std::string out = "[";
    for (int r = 0; r < 3; ++r)
        out += (r ? ", [" : "[") + num(m(r, 0)) + ", " + num(m(r, 1)) + ", " + num(m(r, 2)) + "]";
    return out + "]";
}

std::string numbers(const std::vector<double>& v) {
    return list(v, [](double x) { return num(x); });
}

std::string fitText(const CornerFit& f) {
    const cv::Matx22d& c = f.covariance;
    return "{\"point\": " + pointText(f.point) + ", \"quality\": " + num(f.quality) +
           ", \"symmetry\": " + num(f.symmetry) + ", \"residual\": " + num(f.residual) +
           ", \"covariance\": [[" + num(c(0, 0)) + ", " + num(c(0, 1)) + "], [" + num(c(1, 0)) +
           ", " + num(c(1, 1)) + "]], \"iterations\": " + std::to_string(f.iterations) +
           ", \"converged\": " + boolean(f.converged) + ", \"located\": " + boolean(f.located) +
           ", \"ok\": " + boolean(f.ok) + "}";
}

// Each float widens to double exactly, so the text reads back as the very value the library
// stored.
std::string cornersText(const std::vector<cv::Point2f>& corners) {
    return list(corners, [](const cv::Point2f& p) { return pointText(p); });
}

std::string fitsText(const std::vector<CornerFit>& fits) { return list(fits, fitText); }

// The settings of one case, in the Python functions' keyword names.
struct Settings {
    std::string method = "symmetric";
    // 0 means that no window is given; run() puts 11 in its place before it calls refineCorners.
    int win = 0;
    double smoothing = 1.0;
    int maxIter = 30;
    double tolerance = 1e-4;
    double epsilon = 0.001;

    CornerOptions corners() const {
        CornerOptions o;
        // The lookup's result is used without a test, so the method must be a name the library
        // knows. A new case has to keep to that.
        o.method = findCornerMethod(method.c_str())->method;
        o.win = win;
        o.smoothing = smoothing;
        o.maxIterations = maxIter;
        o.tolerance = tolerance;
        // The iteration limit goes into both maxIterations and the criteria, so one Settings
        // serves whichever of the two a method reads. The criteria stop at the limit or at
        // epsilon, whichever comes first.
        o.criteria =
            cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, maxIter, epsilon);
        return o;
    }

    std::string text() const {
        // The method name goes between the quotes unescaped, so it must hold no quote or
        // backslash.
        return "{\"method\": \"" + method + "\", \"win\": " + std::to_string(win) +
               ", \"smoothing\": " + num(smoothing) + ", \"max_iter\": " + std::to_string(maxIter) +
               ", \"tolerance\": " + num(tolerance) + ", \"epsilon\": " + num(epsilon) + "}";
    }
};

std::vector<Settings> detectionCases() {
    std::vector<Settings> cases;
    // One case with default settings for each method the library lists. The first of them becomes
    // case 0, which run() applies to every view and feeds to the calibration, so the order
    // matters.
    for (const CornerMethodInfo& info : cornerMethods()) {
        Settings s;
        s.method = info.name;
        cases.push_back(s);
    }
    // The values follow the order of the fields: method, win, smoothing, maxIter, tolerance,
    // epsilon. Reordering the struct would change these cases, in places without a compile error,
    // since most fields are numbers.
    cases.push_back({"symmetric", 9, 1.3, 20, 1e-5, 0.001});
    cases.push_back({"opencv", 7, 1.0, 15, 1e-4, 0.01});
    cases.push_back({"legacy", 9, 1.0, 10, 1e-4, 0.01});
    return cases;
}

struct SymmetricCase {
    int radius = 5;
    double smoothing = 1.0;
    int maxIter = 30;
    double tolerance = 1e-4;
    double maxShift = 0;
    int depth = CV_8U;  // the view converted to it without scaling, uint16 times 257

    // depth is left out because it describes the image, not the fit; run() applies it by
    // converting the view.
    SymmetricOptions options() const {
        SymmetricOptions o;
        o.radius = radius;
        o.smoothing = smoothing;
        o.maxIterations = maxIter;
        o.tolerance = tolerance;
        o.maxShift = maxShift;
        return o;
    }

    std::string text() const {
        // Names the depth as NumPy does. Anything but CV_8U and CV_16U is written as float32, so
        // another depth needs its own name here.
        const char* dtype = depth == CV_8U ? "uint8" : depth == CV_16U ? "uint16" : "float32";
        return "{\"radius\": " + std::to_string(radius) + ", \"smoothing\": " + num(smoothing) +
               ", \"max_iter\": " + std::to_string(maxIter) + ", \"tolerance\": " + num(tolerance) +
               ", \"max_shift\": " + num(maxShift) + ", \"dtype\": \"" + dtype + "\"}";
    }
};

// Views on which every case is run; the others are only detected for the calibration.
constexpr size_t kFullViews = 2;

// Returns the exit status: 0, or 1 at the first failure. The folder must exist already, as nothing
// here creates it.
int run(const std::string& dir) {
    // A camera of its own (the C++ tests use others): size, fx, fy, cx, cy, k1, k2, p1, p2, k3.
    const Camera cam{cv::Size(512, 384), 480, 476, 257.9, 190.4, -0.18, 0.05, -0.0009, 0.0006, 0};
    Board board;
    board.pattern = cv::Size(7, 5);
    board.square = 20;
    const std::vector<Pose> poses = variedPoses(cam, board, 6, 33, 40);

    std::ostringstream json;
    json << "{\"camera\": {\"matrix\": " << matrixText(cam.matrix())
         << ", \"distortion\": " << numbers(cam.distortion()) << ", \"size\": [" << cam.size.width
         << ", " << cam.size.height << "]},\n";
    json << "\"pattern\": [" << board.pattern.width << ", " << board.pattern.height
         << "], \"square\": " << num(board.square) << ",\n\"views\": [\n";

    const std::vector<Settings> detections = detectionCases();
    // The last two cases repeat the default settings on other pixel types, so they differ from the
    // first in the depth alone.
    const std::vector<SymmetricCase> symmetric = {
        {},
        {6, 1.3, 20, 1e-5, 2.5, CV_8U},
        {5, 1.0, 30, 1e-4, 0, CV_16U},
        {5, 1.0, 30, 1e-4, 0, CV_32F},
    };
    // Holds only the views whose board was found, so its index equals the view number only as long
    // as none was missed. The calibrations' per-view results follow this list.
    std::vector<std::vector<cv::Point2f>> found;
    for (size_t k = 0; k < poses.size(); ++k) {
        // Samples per pixel side, optical blur, noise, vignetting, seed.
        const Imaging im{3, 0.9, 2.0, 0.1, k + 1};
        const cv::Mat image = renderBoard(cam, poses[k], board, im);
        const std::string name = "view_" + std::to_string(k) + ".png";
        if (!cv::imwrite(dir + "/" + name, image)) {
            std::fprintf(stderr, "calib_reference: cannot write %s/%s\n", dir.c_str(),
                         name.c_str());
            return 1;
        }
        const std::vector<cv::Point2d> truth = trueCorners(cam, poses[k], board);
        json << (k ? ",\n" : "") << "{\"image\": \"" << name
             << "\", \"truth\": " << list(truth, pointText) << ",\n\"detections\": [";
        // Every case on the first views, the default (which the calibration takes) on all.
        const bool full = k < kFullViews;
        // Views 0 and 1 run every case; later ones run one detection and leave the two arrays
        // below empty, so the keys are there in every view.
        for (size_t c = 0; c < (full ? detections.size() : 1); ++c) {
            BoardOptions o;
            o.pattern = board.pattern;
            o.corners = detections[c].corners();
            BoardDetection d;
            // A false return ends the run, whereas a board that was not found is an ordinary
            // result, recorded with found set to false.
            if (!detectBoard(image, o, &d)) return 1;
            if (c == 0 && d.found) found.push_back(d.corners);
            json << (c ? ",\n" : "\n") << "{\"settings\": " << detections[c].text()
                 << ", \"found\": " << boolean(d.found) << ", \"win\": " << d.win
                 << ", \"unrefined\": " << d.unrefined
                 << ", \"corners\": " << cornersText(d.corners)
                 << ", \"fits\": " << fitsText(d.fits) << "}";
        }
        json << "],\n\"symmetric\": [";
        // Starts off the true corners by most of a pixel, in a different direction for each.
        std::vector<cv::Point2d> starts;
        // Each start lies 0.7 pixel from its corner, the angle growing by 1.3 radians: corner 0
        // moves by (0.7, 0), corner 1 by about (0.187, 0.674).
        for (size_t i = 0; i < truth.size(); ++i)
            starts.push_back(truth[i] +
                             cv::Point2d(0.7 * std::cos(1.3 * i), 0.7 * std::sin(1.3 * i)));
        for (size_t c = 0; c < (full ? symmetric.size() : 0); ++c) {
            cv::Mat converted;
            // 255 times 257 is 65535, so the uint16 view fills its whole range; the float32 view
            // keeps the values 0 to 255.
            image.convertTo(converted, symmetric[c].depth, symmetric[c].depth == CV_16U ? 257 : 1);
            std::vector<CornerFit> refined, measured;
            for (size_t i = 0; i < truth.size(); ++i) {
                CornerFit f;
                // The return values are not tested, so a corner that cannot be fitted does not end
                // the run; its fit is recorded like the others. Refinement begins at the shifted
                // start, measurement is made at the true corner.
                refineSymmetric(converted, starts[i], symmetric[c].options(), &f);
                refined.push_back(f);
                measureSymmetric(converted, truth[i], symmetric[c].options(), &f);
                measured.push_back(f);
            }
            json << (c ? ",\n" : "\n") << "{\"settings\": " << symmetric[c].text()
                 << ", \"starts\": " << list(starts, pointText)
                 << ", \"refined\": " << fitsText(refined)
                 << ", \"measured\": " << fitsText(measured) << "}";
        }
        json << "],\n\"lists\": [";
        // Corner lists from the same starts, with a window given.
        for (size_t c = 0; c < (full ? detections.size() : 0); ++c) {
            Settings s = detections[c];
            // Changed in the copy before text() is called, so the JSON names the window really
            // used: 11 for the default cases, 9 or 7 where the case sets one.
            if (s.win == 0) s.win = 11;
            // refineCorners replaces the points in place, so every case needs a fresh list. The
            // starts are rounded to float here, while the JSON gives them as doubles.
            std::vector<cv::Point2f> corners;
            for (const cv::Point2d& p : starts)
                corners.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
            std::vector<CornerFit> fits;
            if (!refineCorners(image, corners, s.corners(), &fits)) return 1;
            json << (c ? ",\n" : "\n") << "{\"settings\": " << s.text()
                 << ", \"corners\": " << cornersText(corners) << ", \"fits\": " << fitsText(fits)
                 << "}";
        }
        json << "]}";
    }
    json << "],\n\"calibrations\": [";
    // The second case holds k3 fixed and the tangential terms at zero. The camera above has p1 and
    // p2 different from zero, so this model leaves out part of the true distortion. A further
    // entry also needs the loop's bound of 2 raised.
    const int flagCases[] = {0, cv::CALIB_FIX_K3 | cv::CALIB_ZERO_TANGENT_DIST};
    for (size_t c = 0; c < 2; ++c) {
        CalibrationOptions o;
        o.pattern = board.pattern;
        o.square = board.square;
        o.flags = flagCases[c];
        CameraCalibration cal;
        std::string error;
        if (!calibrateCamera(found, cam.size, o, &cal, &error)) {
            std::fprintf(stderr, "calib_reference: %s\n", error.c_str());
            return 1;
        }
        // Only the first case is saved, so camera.yml belongs to the first entry of
        // "calibrations".
        if (c == 0 && !writeCalibration(dir + "/camera.yml", cal, &error)) {
            std::fprintf(stderr, "calib_reference: %s\n", error.c_str());
            return 1;
        }
        // Records the flags held in the result, not those that were asked for.
        json << (c ? ",\n" : "\n") << "{\"flags\": " << cal.flags
             << ", \"camera_matrix\": " << matrixText(cal.cameraMatrix)
             << ", \"distortion\": " << numbers(cal.distortion) << ", \"rms\": " << num(cal.rms)
             << ", \"per_view_errors\": " << numbers(cal.perViewErrors)
             << ", \"intrinsics_std\": " << numbers(cal.intrinsicsStdDev)
             << ", \"rotations\": " << list(cal.rotations, vec3Text)
             << ", \"translations\": " << list(cal.translations, vec3Text)
             << ", \"reprojected\": " << list(cal.reprojected, cornersText) << "}";
    }
    json << "]}\n";

    if (!cv::imwrite(dir + "/clutter.png", renderClutter(cv::Size(320, 240), 3))) return 1;
    std::ofstream out(dir + "/reference.json");
    out << json.str();
    // Closing flushes the buffer, so a full disk may show only now; testing the stream before this
    // would miss it.
    out.close();
    if (!out) {
        std::fprintf(stderr, "calib_reference: cannot write %s/reference.json\n", dir.c_str());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace tqcv::test

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: calib_reference DIR\n");
        // 2 marks wrong usage, apart from the 1 that run() returns for a failure.
        return 2;
    }
    return tqcv::test::run(argv[1]);
}
