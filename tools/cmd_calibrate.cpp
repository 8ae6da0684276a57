// tqcv calibrate: finds the chequerboard in every view, refines its corners, calibrates the
// camera with OpenCV and writes the camera file, undistorted copies and plots.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

#include "calibrate_views.hpp"
#include "calibration_html.hpp"
#include "commands.hpp"
#include "corner_options.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "html_page.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "pictures.hpp"
#include "runner.hpp"

namespace tqcv::tool {

namespace fs = std::filesystem;

namespace {

// Everything decided from the command line before any image is read.
struct Plan {
    BoardPlan board;
    std::vector<std::string> undistorted;    // per image, when --undistort is given
    std::vector<std::string> residualPlots;  // per image, when --plots is given
    std::string errorPlot, coveragePlot, uncertaintyPlot;
};

Plan makePlan(const CalibrateOptions& o) {
    Plan plan;
    plan.board = boardPlan(o);
    if (!o.undistort.empty()) {
        std::vector<std::string> names;
        for (const std::string& image : o.images) {
            names.push_back(fileNameOf(image));
            plan.undistorted.push_back((fs::path(o.undistort) / names.back()).string());
        }
        checkDistinct(names, o.images, "--undistort");
    }
    if (!o.plots.empty()) {
        std::vector<std::string> names;
        for (const std::string& image : o.images) {
            names.push_back("residuals-" + stemOf(image) + ".png");
            plan.residualPlots.push_back((fs::path(o.plots) / names.back()).string());
        }
        checkDistinct(names, o.images, "--plots");
        plan.errorPlot = (fs::path(o.plots) / "errors.png").string();
        plan.coveragePlot = (fs::path(o.plots) / "coverage.png").string();
        plan.uncertaintyPlot = (fs::path(o.plots) / "uncertainty.png").string();
    }
    if (!(o.uncertaintyDistance >= 0) || !std::isfinite(o.uncertaintyDistance))
        throw UsageError("--uncertainty-distance " + formatNumber(o.uncertaintyDistance) +
                         ": give a distance of 0 (infinity) or more");
    if (!(o.uncertaintyLimit > 0) || !std::isfinite(o.uncertaintyLimit))
        throw UsageError("--uncertainty-limit " + formatNumber(o.uncertaintyLimit) +
                         ": give a positive number of pixels");

    if (o.html == "-") throw UsageError("--html writes a file: give its name, such as report.html");
    FileSet files;
    for (const std::string& image : o.images) files.addInput(image, "the input image");
    files.addOutput(o.out, "--out");
    files.addOutput(o.html, "--html");
    for (const std::string& p : plan.undistorted) files.addOutput(p, "--undistort");
    for (const std::string& p : {plan.errorPlot, plan.coveragePlot, plan.uncertaintyPlot})
        files.addOutput(p, "--plots");
    for (const std::string& p : plan.residualPlots) files.addOutput(p, "--plots");
    files.check();
    files.checkInputsDistinct();

    // Only a command line that passed every check creates folders.
    if (!o.undistort.empty()) makeFolder(o.undistort, "--undistort");
    if (!o.plots.empty()) makeFolder(o.plots, "--plots");
    checkWritable(o.out, "--out");
    if (!o.html.empty()) checkWritable(o.html, "--html");
    for (const std::string& p : plan.undistorted) checkWritable(p, "--undistort");
    for (const std::string& p : plan.residualPlots) checkWritable(p, "--plots");
    return plan;
}

// --cross-validate: the held-out error of the model as asked and of each model with one option
// turned the other way, on the same views, so that a user picks a model by the error on views
// the fit did not see rather than by the RMS, which more coefficients always lower.
std::string crossValidationText(const ViewSet& views, cv::Size size,
                                const CalibrationOptions& asked, const CalibrateOptions& o,
                                double askedRms, const HeldOutErrors& askedHeldOut,
                                const std::string& askedWhy) {
    struct Row {
        std::string model;
        double rms = 0, heldOut = 0;
        std::string why;
    };
    // The model as asked is the run's own calibration, measured already.
    std::vector<Row> rows = {{"as asked", askedRms, askedHeldOut.overall,
                              askedHeldOut.perView.empty() ? askedWhy : std::string()}};
    const auto measure = [&](const std::string& model, int flags) {
        CalibrationOptions options = asked;
        options.flags = flags;
        Row row;
        row.model = model;
        CameraCalibration c;
        HeldOutErrors held;
        if (!calibrateSet(views, size, options, &c, &row.why) ||
            !heldOutSet(views, size, options, &held, &row.why)) {
            rows.push_back(row);
            return;
        }
        row.rms = c.rms;
        row.heldOut = held.overall;
        rows.push_back(row);
    };
    for (const ModelOption& m : kModelOptions)
        if (const int flag = flagOf(m, asked.model))
            measure(std::string(o.*m.field ? "without " : "with ") + m.name, asked.flags ^ flag);
    std::size_t best = 0, width = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        width = std::max(width, rows[k].model.size());
        if (rows[k].why.empty() &&
            (!rows[best].why.empty() || rows[k].heldOut < rows[best].heldOut))
            best = k;
    }
    std::string text = "  cross-validation (px; each model on these views, each view left out):\n";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::string model = rows[k].model;
        model.resize(width, ' ');
        text += "    " + model + "  ";
        text += rows[k].why.empty()
                    ? "RMS " + formatFixed(rows[k].rms, 4) + "  held-out " +
                          formatFixed(rows[k].heldOut, 4) + (k == best ? "  (lowest held-out)" : "")
                    : "not fitted: " + rows[k].why;
        text += "\n";
    }
    return text;
}

// The camera matrix's fitted values with their standard deviations (NaN where there is none).
std::vector<FittedParameter> cameraParameters(const CameraCalibration& c) {
    const std::vector<double>& sd = c.intrinsicsStdDev;
    const char* names[] = {"fx", "fy", "cx", "cy"};
    const double values[] = {c.cameraMatrix(0, 0), c.cameraMatrix(1, 1), c.cameraMatrix(0, 2),
                             c.cameraMatrix(1, 2)};
    std::vector<FittedParameter> out;
    for (std::size_t k = 0; k < 4; ++k)
        out.push_back({names[k], values[k], k < sd.size() && sd[k] > 0 ? sd[k] : std::nan("")});
    return out;
}

// The distortion coefficients the model fits, named, with their standard deviations.
std::vector<FittedParameter> distortionParameters(const CameraCalibration& c) {
    const std::vector<double>& sd = c.intrinsicsStdDev;
    const char* pinholeNames[] = {"k1", "k2", "p1", "p2", "k3", "k4", "k5",
                                  "k6", "s1", "s2", "s3", "s4", "tx", "ty"};
    const char* fisheyeNames[] = {"k1", "k2", "k3", "k4"};
    const bool fisheye = c.model == CameraModel::Fisheye;
    const char* const* names = fisheye ? fisheyeNames : pinholeNames;
    // OpenCV gives 14 coefficients for the larger models: those the model fits are shown.
    const std::size_t fitted = fisheye                                  ? 4
                               : (c.flags & cv::CALIB_THIN_PRISM_MODEL) ? 12
                               : (c.flags & cv::CALIB_RATIONAL_MODEL)   ? 8
                                                                        : 5;
    std::vector<FittedParameter> out;
    for (std::size_t k = 0; k < c.distortion.size() && k < fitted; ++k)
        out.push_back({names[k], c.distortion[k],
                       4 + k < sd.size() && sd[4 + k] > 0 ? sd[4 + k] : std::nan("")});
    return out;
}

std::string withSd(const FittedParameter& p, int decimals) {
    std::string text = padLeft(formatFixed(p.value, decimals), decimals + 6);
    if (std::isfinite(p.sd)) text += " ± " + formatFixed(p.sd, decimals);
    return text;
}

// "camera from 16 of 16 images (9x6 board, square 25), image 800x600".
std::string calibrationHeading(const CalibrateOptions& o, const std::vector<View>& views,
                               const CameraCalibration& c) {
    return "camera from " + std::to_string(c.perViewErrors.size()) + " of " +
           std::to_string(views.size()) + " images (" + o.board + " board, square " +
           formatNumber(c.square) +
           (c.model == CameraModel::Pinhole
                ? std::string()
                : std::string(", ") + cameraModelName(c.model) + " model") +
           "), image " + std::to_string(c.imageSize.width) + "x" +
           std::to_string(c.imageSize.height);
}

// The fit's RMS, and beside it the leave-one-view-out error: the honest figure, as the fitted
// views lower their own errors. `heldOut` is empty, with `heldOutWhy`, when it could not be
// computed.
std::string calibrationText(const CalibrateOptions& o, const std::vector<View>& views,
                            const CameraCalibration& c, const HeldOutErrors& heldOut,
                            const std::string& heldOutWhy) {
    const bool held = !heldOut.perView.empty();
    std::string text = "\n" + calibrationHeading(o, views, c) + ":\n";
    text += "  RMS reprojection error " + formatFixed(c.rms, 4) + " px\n";
    text += held ? "  held-out error " + formatFixed(heldOut.overall, 4) +
                       " px (each view left out, its board fitted with the others' camera)\n"
                 : "  held-out error not measured: " + heldOutWhy + "\n";
    text += held ? "  per image (px): RMS, held-out\n" : "  per image (px):\n";
    std::size_t width = 0;
    for (const View& v : views)
        if (v.used) width = std::max(width, v.image.size());
    for (const View& v : views) {
        if (!v.used) continue;
        std::string name = v.image;
        name.resize(width, ' ');
        const std::size_t k = static_cast<std::size_t>(v.calibrationIndex);
        text += "    " + name + "  " + formatFixed(c.perViewErrors[k], 4);
        if (held) text += "  " + formatFixed(heldOut.perView[k], 4);
        text += "\n";
    }
    text += c.intrinsicsStdDev.empty() ? "  camera matrix (px):\n"
                                       : "  camera matrix (px; ± one standard deviation):\n";
    for (const FittedParameter& p : cameraParameters(c))
        text += "    " + p.name + " " + withSd(p, 4) + "\n";
    text += "  distortion coefficients:\n";
    for (const FittedParameter& p : distortionParameters(c))
        text += "    " + p.name + " " + withSd(p, 6) + "\n";
    return text;
}

std::string otherSizeText(const View& v, cv::Size size, const std::vector<View>& views) {
    const auto boards =
        std::count_if(views.begin(), views.end(), [](const View& u) { return u.found; });
    const auto same = std::count_if(views.begin(), views.end(),
                                    [&](const View& u) { return u.found && u.size == size; });
    return inQuotes(v.image) + " is " + sizeText(v.size) + ", and " + std::to_string(same) +
           " of the " + std::to_string(boards) + " views with a board are " + sizeText(size) +
           " (one camera, one image size)";
}

// The images behind the views a calibration error names ("view 3 repeats view 0").
std::string viewNames(const std::string& error, const std::vector<std::string>& images) {
    std::set<std::size_t> named;
    for (std::size_t at = error.find("view "); at != std::string::npos;
         at = error.find("view ", at + 5)) {
        std::size_t k = 0, digits = 0;
        for (std::size_t i = at + 5;
             i < error.size() && std::isdigit(static_cast<unsigned char>(error[i])); ++i, ++digits)
            k = 10 * k + static_cast<std::size_t>(error[i] - '0');
        if (digits > 0 && k < images.size()) named.insert(k);
    }
    std::string text;
    for (std::size_t k : named)
        text +=
            kCalibrateReport.noteLine("view " + std::to_string(k) + " is " + inQuotes(images[k]));
    return text;
}

// What was written for one image once the camera is known: its undistorted copy and its
// residual plot.
struct ViewOutputs {
    std::string error;
    std::vector<std::string> written;
    std::size_t copies = 0, residuals = 0;
};

void writeUndistorted(const std::string& image, const std::string& target,
                      const CameraCalibration& c, unsigned long long maxPixels) {
    CIplImage loaded;
    loadImage(image, inQuotes(image), maxPixels, loaded);
    const cv::Mat source = cv::cvarrToMat(loaded.GetPtr());
    if (source.size() != c.imageSize)
        throw ToolError(inQuotes(image) + " is not of the calibrated size");
    cv::Mat undistorted;
    const cv::Mat k(c.cameraMatrix), d(c.distortion);
    // The fisheye copy keeps the camera matrix, so that the centre keeps its scale; the rim of a
    // wide view falls outside.
    if (c.model == CameraModel::Fisheye)
        cv::fisheye::undistortImage(source, undistorted, k, d, k);
    else
        cv::undistort(source, undistorted, k, d);
    std::vector<unsigned char> bytes;
    bool encoded = false;
    try {
        encoded = cv::imencode(fs::path(target).extension().string(), undistorted, bytes);
    } catch (const cv::Exception&) {
        encoded = false;
    }
    if (!encoded)
        throw ToolError("cannot write --undistort file " + inQuotes(target) +
                        ": OpenCV cannot encode an image of this kind under that extension");
    writeWholeFile(target, "--undistort",
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The files written: the camera file by name, copies and plots counted by folder.
std::string writtenText(const CalibrateOptions& o, bool cameraFile, std::size_t copies,
                        std::size_t residuals, const std::string& charts) {
    std::string text = "\n";
    if (cameraFile) text += "camera file: " + o.out + "\n";
    if (!o.undistort.empty())
        text += "undistorted copies: " + std::to_string(copies) + " in " + o.undistort + "\n";
    if (!charts.empty())
        text += "plots in " + o.plots + ": " + charts + " and " + std::to_string(residuals) +
                " residuals-IMAGE.png\n";
    return text;
}

// Residual arrows are drawn to one scale over all images, so that they compare.
double residualScale(const std::vector<View>& views, const CameraCalibration& calibration) {
    double largest = 0;
    for (const View& v : views) {
        if (!v.used) continue;
        const auto& projected =
            calibration.reprojected[static_cast<std::size_t>(v.calibrationIndex)];
        for (std::size_t k = 0; k < projected.size(); ++k)
            largest = std::max(largest, double(cv::norm(v.board.corners[k] - projected[k])));
    }
    return arrowScale(largest);
}

// One run of the command, stage by stage: the boards of every view, the views of the camera's
// size, the calibration, each image's copy and plot, the charts, and the camera file last,
// only when everything before it worked.
// The points the projection uncertainty is for, as the summary and the map name them.
std::string distanceText(double distance) {
    return distance == 0 ? "points at infinity"
                         : "points at " + formatNumber(distance) + " (unit of --square)";
}

// The projection uncertainty at the centre and the corners, or why there is none.
std::string uncertaintyText(const ProjectionUncertainty& u, const std::string& why) {
    if (!u.known()) return "  projection uncertainty not computed: " + why + "\n";
    const auto value = [](double v) {
        return std::isfinite(v) ? formatFixed(v, 4) : std::string("unbounded");
    };
    return "  projection uncertainty (px, worst direction, " + distanceText(u.distance) +
           "): centre " + value(u.centre) + "; corners " + value(u.topLeft) + " (top left), " +
           value(u.topRight) + " (top right), " + value(u.bottomLeft) + " (bottom left), " +
           value(u.bottomRight) + " (bottom right)\n";
}

class CalibrationRun {
public:
    explicit CalibrationRun(const CalibrateOptions& o) : m_o(o), m_plan(makePlan(o)) {}

    int run(CalibrateSummary* summary) {
        detectViews();
        if (!chooseViews()) return kExitFailed;
        CalibrationOptions options = calibrationOptions(m_o, m_plan.board);
        const bool circles = isCircleGrid(options.kind);
        // A given diameter corrects the centroids in the first fit; an estimated one needs that
        // fit's camera first.
        if (circles) options.circleDiameter = m_o.circleDiameter;
        std::string error;
        if (!calibrateSet(m_set, m_size, options, &m_calibration, &error)) {
            printErr(kCalibrateReport.errorLine(error) + viewNames(error, m_usedImages));
            return kExitFailed;
        }
        if (circles && !correctCircleBias(options)) return kExitFailed;
        if (m_o.dropOutliers && !dropOutliers(options)) return kExitFailed;
        HeldOutErrors heldOut;
        std::string heldOutWhy;
        if (!heldOutSet(m_set, m_size, options, &heldOut, &heldOutWhy)) heldOut = {};
        record(heldOut);
        print(calibrationText(m_o, m_views, m_calibration, heldOut, heldOutWhy));
        print(residualText());
        print(uncertaintyText(m_calibration.uncertainty, m_uncertaintyWhy));
        print(outlierText(m_calibration.perViewErrors));
        if (m_o.crossValidate)
            print(crossValidationText(m_set, m_size, options, m_o, m_calibration.rms, heldOut,
                                      heldOutWhy));
        if (!m_plan.undistorted.empty() || !m_plan.residualPlots.empty()) writeViewOutputs();
        if (!m_o.plots.empty()) writeCharts();
        if (!m_o.html.empty()) writePage(heldOut, heldOutWhy);
        writeCameraFile();
        print(writtenText(m_o, m_cameraWritten, m_copies, m_residuals, m_charts));
        if (summary) {
            summary->views = static_cast<int>(m_set.corners.size());
            summary->images = static_cast<int>(m_views.size());
            summary->rms = m_calibration.rms;
            summary->written = m_written;
        }
        return m_failed || m_out.failed() ? kExitFailed : kExitOk;
    }

private:
    struct Worker {};

    void print(const std::string& text) {
        m_out.print(text);
        if (!m_o.html.empty()) m_printed += text;
    }

    void detectViews() {
        m_failed = tool::detectViews(
            m_o, m_plan.board, m_o.images, [this](const std::string& text) { print(text); },
            &m_views);
    }

    // What the camera file records beside the camera: each view's image and held-out error,
    // the projection uncertainty at the asked distance, and how the corners were found.
    void record(const HeldOutErrors& heldOut) {
        CameraCalibration& c = m_calibration;
        c.viewNames = m_usedImages;
        c.heldOut = heldOut;
        if (m_o.uncertaintyDistance != 0 || !c.uncertainty.known()) {
            c.uncertainty = ProjectionUncertainty();
            if (!projectionUncertainty(c, m_o.uncertaintyDistance, &c.uncertainty,
                                       &m_uncertaintyWhy))
                c.uncertainty = ProjectionUncertainty();
        }
        c.settings = {{"method", methodName(m_plan.board.method)},
                      {"win", m_o.win > 0 ? std::to_string(m_o.win) : "auto"},
                      {"max_iter", std::to_string(m_o.maxIter)},
                      {"epsilon", formatNumber(m_o.epsilon)},
                      {"min_quality", formatNumber(m_o.minQuality)},
                      {"min_views", std::to_string(m_o.minViews)},
                      {"drop_outliers", m_o.dropOutliers ? "true" : "false"}};
    }

    // A circle grid's centroids corrected for their perspective bias: for a given diameter the
    // first fit already was; else the grid is calibrated again for the diameter estimated from
    // the circles' areas with the first calibration. False, said, when it cannot be.
    bool correctCircleBias(CalibrationOptions& options) {
        std::string error;
        double diameter = m_o.circleDiameter;
        std::string how = "given";
        if (diameter == 0) {
            std::vector<std::vector<double>> areas;
            for (const View& v : m_views)
                if (v.used) areas.push_back(v.board.areas);
            if (!estimateCircleDiameter(m_calibration, areas, &diameter, &error)) {
                kCalibrateReport.error("the circles' diameter: " + error);
                return false;
            }
            how = "from the circles' areas";
            options.circleDiameter = diameter;
            if (!calibrateSet(m_set, m_size, options, &m_calibration, &error)) {
                printErr(kCalibrateReport.errorLine(error) + viewNames(error, m_usedImages));
                return false;
            }
        }
        m_circleLine = circleCorrectionLine(diameter, how);
        return true;
    }

    // The residuals against the corners' own covariances, and the model error that makes up
    // the difference.
    std::string residualText() const {
        if (isCircleGrid(m_plan.board.kind))
            return m_circleLine +
                   "  residuals not compared with the centres' uncertainty: a circle's centroid "
                   "carries none\n";
        std::vector<std::vector<cv::Matx22d>> covariances(m_set.corners.size());
        for (const View& v : m_views) {
            if (!v.used) continue;
            auto& out = covariances[static_cast<std::size_t>(v.calibrationIndex)];
            for (const CornerFit& f : v.board.fits) out.push_back(f.covariance);
        }
        ResidualUncertainty r;
        std::string why;
        if (!residualUncertainty(m_calibration, m_set.corners, covariances, &r, &why))
            return "  residuals not compared with the corners' uncertainty: " + why + "\n";
        std::string text = "  corners' standard deviation " + formatFixed(r.cornerSd, 4) +
                           " px (median, from their images); residuals " +
                           formatFixed(r.normalisedRms, 2) + " times it (normalised RMS)\n";
        text += r.modelError > 0
                    ? "  model error " + formatFixed(r.modelError, 4) +
                          " px per axis (what the corners' images do not explain), added: "
                    : "  no model error: the corners' uncertainty explains the residuals: ";
        return text + "median distance " + formatFixed(r.medianDistance, 2) + ", " +
               formatFixed(100 * r.within2Sigma, 1) + " % within 2 sigma\n";
    }

    // The views above the robust limit of the fit's per-view errors, by image name.
    std::string outlierText(const std::vector<double>& errors) const {
        const std::vector<int> outlying = outlyingViews(errors);
        if (errors.size() < 3) return "";
        std::string text = "  outlying views (error above " + formatFixed(outlierLimit(errors), 4) +
                           " px, median + 3 MAD): ";
        if (outlying.empty()) return text + "none\n";
        for (std::size_t k = 0; k < outlying.size(); ++k)
            text += (k ? ", " : "") + m_usedImages[static_cast<std::size_t>(outlying[k])];
        return text + (m_o.dropOutliers ? "\n" : " (--drop-outliers calibrates without them)\n");
    }

    // Calibrates once more without the outlying views of the first fit, naming them. False,
    // said, when the rest cannot be calibrated.
    bool dropOutliers(const CalibrationOptions& options) {
        const std::vector<int> outlying = outlyingViews(m_calibration.perViewErrors);
        if (outlying.empty()) return true;
        const double limit = outlierLimit(m_calibration.perViewErrors);
        std::vector<int> dropped;
        ViewSet kept;
        std::vector<std::string> images;
        for (std::size_t v = 0; v < m_set.corners.size(); ++v) {
            if (std::find(outlying.begin(), outlying.end(), static_cast<int>(v)) !=
                outlying.end()) {
                print(m_usedImages[v] + ": outlying (RMS " +
                      formatFixed(m_calibration.perViewErrors[v], 4) + " px), left out\n");
                dropped.push_back(static_cast<int>(v));
                continue;
            }
            kept.corners.push_back(m_set.corners[v]);
            if (!m_set.ids.empty()) kept.ids.push_back(m_set.ids[v]);
            images.push_back(m_usedImages[v]);
        }
        CameraCalibration again;
        std::string error;
        if (!calibrateSet(kept, m_size, options, &again, &error)) {
            printErr(kCalibrateReport.errorLine("without the outlying views: " + error) +
                     viewNames(error, images));
            return false;
        }
        // The views left out are no longer used, and the others are renumbered.
        int index = 0;
        for (View& v : m_views) {
            if (!v.used) continue;
            if (std::find(outlying.begin(), outlying.end(), v.calibrationIndex) != outlying.end()) {
                v.dropped =
                    "outlying: RMS " +
                    formatFixed(
                        m_calibration.perViewErrors[static_cast<std::size_t>(v.calibrationIndex)],
                        4) +
                    " px above the limit " + formatFixed(limit, 4) +
                    " px (median + 3 MAD), left out by --drop-outliers";
                v.used = false;
                v.calibrationIndex = -1;
                continue;
            }
            v.calibrationIndex = index++;
        }
        m_set = std::move(kept);
        m_usedImages = std::move(images);
        m_calibration = std::move(again);
        return true;
    }

    // The views of one camera: the size most views with a board share is its, and a view of
    // another size fails. False, said, when nothing can be calibrated or a view failed: a
    // camera from fewer views than asked for would replace what may be a good file.
    bool chooseViews() {
        std::vector<cv::Size> sizes;
        for (const View& v : m_views)
            if (v.found) sizes.push_back(v.size);
        m_size = commonSize(sizes);
        for (View& v : m_views) {
            if (!v.found) continue;
            if (v.size != m_size) {
                kCalibrateReport.error(otherSizeText(v, m_size, m_views));
                m_failed = true;
                continue;
            }
            v.used = true;
            v.calibrationIndex = static_cast<int>(m_set.corners.size());
            m_set.corners.push_back(v.board.corners);
            if (m_plan.board.kind == BoardKind::Charuco) m_set.ids.push_back(v.board.ids);
            m_usedImages.push_back(v.image);
        }
        if (m_set.corners.empty()) {
            const bool gated = std::any_of(m_views.begin(), m_views.end(),
                                           [](const View& u) { return !u.rejected.empty(); });
            kCalibrateReport.error(
                gated ? "no view of the " + std::to_string(m_views.size()) +
                            " images passed --min-quality " + formatNumber(m_o.minQuality) +
                            "; nothing to calibrate"
                      : "no " + m_o.board + " chequerboard found in any of the " +
                            std::to_string(m_views.size()) + " images; nothing to calibrate");
            return false;
        }
        if (m_failed) {
            kCalibrateReport.error(nothingWrittenText());
            return false;
        }
        return true;
    }

    // One image's undistorted copy and residual plot; an image with a board of another size
    // was refused before, one without a board of another size gets no copy.
    ViewOutputs writeOutputsOf(const View& v, std::size_t i, double scale) const {
        ViewOutputs out;
        if (v.found && !v.used) return out;
        if (v.size != m_size) {
            if (!m_plan.undistorted.empty())
                out.error = inQuotes(v.image) + " is " + sizeText(v.size) +
                            ", not of the calibrated size; no undistorted copy";
            return out;
        }
        try {
            if (!m_plan.undistorted.empty()) {
                writeUndistorted(v.image, m_plan.undistorted[i], m_calibration,
                                 m_plan.board.maxPixels);
                out.written.push_back(m_plan.undistorted[i]);
                ++out.copies;
            }
            if (!m_plan.residualPlots.empty() && v.used) {
                const GreyImage grey = loadGrey(v.image, inQuotes(v.image), m_plan.board.maxPixels);
                const std::size_t k = static_cast<std::size_t>(v.calibrationIndex);
                writePng(m_plan.residualPlots[i], "--plots",
                         drawResiduals(cv::cvarrToMat(grey.image.GetPtr()), v.board.corners,
                                       m_calibration.reprojected[k], scale,
                                       fileNameOf(v.image) + ": RMS " +
                                           formatFixed(m_calibration.perViewErrors[k], 4) + " px"));
                out.written.push_back(m_plan.residualPlots[i]);
                ++out.residuals;
            }
        } catch (...) {
            out.error = describeImageFailure(v.image);
        }
        return out;
    }

    void writeViewOutputs() {
        const double scale = residualScale(m_views, m_calibration);
        m_failed |= runOrdered<ViewOutputs, Worker>(
            m_views.size(), m_o.jobs, [] { return Worker{}; },
            [&](Worker&, std::size_t i) { return writeOutputsOf(m_views[i], i, scale); },
            [&](std::size_t, ViewOutputs& out) {
                if (!out.error.empty()) kCalibrateReport.error(out.error);
                m_written.insert(m_written.end(), out.written.begin(), out.written.end());
                m_copies += out.copies;
                m_residuals += out.residuals;
                return !out.error.empty();
            },
            "undistort and plot");
    }

    // The per-view error chart and the coverage of the image by the boards' corners.
    // With the uncertainty map when it can be computed (said with the summary otherwise).
    void writeCharts() {
        std::vector<std::string> names;
        for (const View& v : m_views)
            if (v.used) names.push_back(stemOf(v.image));
        try {
            writePng(m_plan.errorPlot, "--plots",
                     drawErrorChart(names, m_calibration.perViewErrors, m_calibration.rms));
            m_written.push_back(m_plan.errorPlot);
            const Maps& pictures = maps();
            writePng(m_plan.coveragePlot, "--plots", pictures.coverage);
            m_written.push_back(m_plan.coveragePlot);
            m_charts = "errors.png, coverage.png";
            if (!pictures.uncertainty.empty()) {
                writePng(m_plan.uncertaintyPlot, "--plots", pictures.uncertainty);
                m_written.push_back(m_plan.uncertaintyPlot);
                m_charts += ", uncertainty.png";
            }
        } catch (const ToolError& e) {
            kCalibrateReport.error(e.what());
            m_failed = true;
        }
    }

    // The coverage and projection-uncertainty maps of the calibrated views, drawn once for
    // --plots and --html.
    struct Maps {
        cv::Mat coverage, uncertainty;  // uncertainty empty when it cannot be computed
    };
    const Maps& maps() {
        if (!m_maps) {
            std::vector<std::vector<cv::Point2f>> used;
            for (const View& v : m_views)
                if (v.used) used.push_back(v.board.corners);
            m_maps = Maps{drawCoverage(m_size, used), uncertaintyMap(used)};
        }
        return *m_maps;
    }

    // The map of the projection uncertainty, on a grid of about 64 cells along the longer
    // side; empty when it cannot be computed.
    cv::Mat uncertaintyMap(const std::vector<std::vector<cv::Point2f>>& used) const {
        const int step = std::max(1, std::max(m_size.width, m_size.height) / 64);
        std::vector<cv::Point2d> pixels;
        const int cols = (m_size.width - 1) / step + 1, rows = (m_size.height - 1) / step + 1;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) pixels.emplace_back(c * step, r * step);
        std::vector<double> sd;
        if (!projectionUncertainty(m_calibration, pixels, m_o.uncertaintyDistance, &sd, nullptr))
            return cv::Mat();
        const cv::Mat grid = cv::Mat(sd, true).reshape(1, rows);
        return drawUncertainty(m_size, grid, step, m_o.uncertaintyLimit,
                               distanceText(m_o.uncertaintyDistance), used);
    }

    // --html: the report page of the calibration, written whole.
    void writePage(const HeldOutErrors& heldOut, const std::string& heldOutWhy) {
        try {
            writeWholeFile(m_o.html, "--html", calibrationPage(pageData(heldOut, heldOutWhy)));
            m_written.push_back(m_o.html);
        } catch (const ToolError& e) {
            kCalibrateReport.error(e.what());
            m_failed = true;
        }
    }

    // Why a view is not in the calibration: its image failed, no board or one of another size,
    // the quality gate, or --drop-outliers. Empty for a view in it.
    std::string leftOutReason(const View& v) const {
        if (v.used) return std::string();
        if (!v.dropped.empty()) return v.dropped;
        if (!v.error.empty()) return v.error;
        if (!v.found || !v.rejected.empty()) {
            // The detection line's reason: "IMAGE: no 9x6 chequerboard found, skipped".
            const std::string line = detectionLine(m_plan.board, v);
            return "left out: " + line.substr(v.image.size() + 2, line.size() - v.image.size() - 3);
        }
        return "not of the calibrated size " + sizeText(m_size) + ", left out";
    }

    // One image on the page: its detection, errors and flag, and for a calibrated view its
    // corners, their reprojections and its picture.
    CalibrationPageView pageView(const View& v, const HeldOutErrors& heldOut, double limit) const {
        const CameraCalibration& c = m_calibration;
        CalibrationPageView p;
        p.name = v.image;
        p.detection = v.error.empty() ? detectionLine(m_plan.board, v) : v.error;
        if (!p.detection.empty() && p.detection.back() == '\n') p.detection.pop_back();
        p.used = v.used;
        p.rms = p.heldOut = std::nan("");
        p.flag = leftOutReason(v);
        if (!v.used) return p;
        const std::size_t k = static_cast<std::size_t>(v.calibrationIndex);
        p.rms = c.perViewErrors[k];
        if (!heldOut.perView.empty()) p.heldOut = heldOut.perView[k];
        const std::vector<int> outlying = outlyingViews(c.perViewErrors);
        if (std::find(outlying.begin(), outlying.end(), v.calibrationIndex) != outlying.end())
            p.flag = "outlying: RMS " + formatFixed(p.rms, 4) + " px above the limit " +
                     formatFixed(limit, 4) +
                     " px (median + 3 MAD of the views' errors); its residual arrows show what is "
                     "wrong, --drop-outliers leaves it out";
        p.corners = v.board.corners;
        p.reprojected = c.reprojected[k];
        const GreyImage grey = loadGrey(v.image, inQuotes(v.image), m_plan.board.maxPixels);
        p.picture = jpegDataUrl(cv::cvarrToMat(grey.image.GetPtr()), 85);
        return p;
    }

    CalibrationPageData pageData(const HeldOutErrors& heldOut, const std::string& heldOutWhy) {
        const CameraCalibration& c = m_calibration;
        CalibrationPageData d;
        d.heading = calibrationHeading(m_o, m_views, c);
        d.size = m_size;
        d.model = cameraModelName(c.model);
        d.camera = cameraParameters(c);
        d.distortion = distortionParameters(c);
        d.rms = c.rms;
        d.heldOut = !heldOut.perView.empty() ? heldOut.overall : std::nan("");
        d.heldOutWhy = heldOutWhy;
        d.outlierLimit = c.perViewErrors.size() >= 3 ? outlierLimit(c.perViewErrors) : std::nan("");
        d.arrowScale = residualScale(m_views, c);
        for (const View& v : m_views) d.views.push_back(pageView(v, heldOut, d.outlierLimit));
        d.coverage = pngDataUrl(maps().coverage);
        if (!maps().uncertainty.empty())
            d.uncertainty = pngDataUrl(maps().uncertainty);
        else
            d.uncertaintyWhy = m_uncertaintyWhy.empty()
                                   ? "the projection uncertainty could not be computed"
                                   : "not computed: " + m_uncertaintyWhy;
        d.text = m_printed;
        return d;
    }

    void writeCameraFile() {
        m_cameraWritten = writeResultFile(
            m_o.out,
            [&](std::string* error) { return writeCalibration(m_o.out, m_calibration, error); },
            &m_failed, &m_written);
    }

    const CalibrateOptions& m_o;
    const Plan m_plan;
    std::vector<View> m_views;
    cv::Size m_size;
    ViewSet m_set;  // the calibrated views' corners (and ids)
    std::vector<std::string> m_usedImages;
    CameraCalibration m_calibration;
    std::vector<std::string> m_written;
    std::size_t m_copies = 0, m_residuals = 0;
    RunOutput m_out;
    bool m_failed = false;
    bool m_cameraWritten = false;
    std::string m_charts;  // the charts written, as the summary names them
    std::string m_uncertaintyWhy;
    std::string m_circleLine;  // a circle grid's diameter and how it was had
    std::string m_printed;     // what the run printed, for --html
    std::optional<Maps> m_maps;
};

}  // namespace

int runCalibrate(const CalibrateOptions& o, CalibrateSummary* summary) {
    if (!o.right.empty()) return runStereoCalibrate(o, summary);
    return CalibrationRun(o).run(summary);
}

void addCalibrateCommand(CLI::App& app) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* cmd = app.add_subcommand(
        "calibrate",
        "Calibrate a camera from views of a chequerboard: find the board, refine its corners, "
        "run OpenCV's calibration and write the camera file");
    cmd->add_option("images", o->images,
                    "Views of the board, all taken with the one camera (with --right: the left "
                    "camera's)")
        ->required();
    cmd->add_option("--right", o->right,
                    "Calibrate a stereo rig: the right camera's views, the k-th taken with the "
                    "k-th left image; writes both cameras, R, T, E, F and the rectification")
        ->expected(1, -1);
    cmd->add_option("--board", o->board,
                    "The board: COLSxROWS inner corners of a chequerboard (e.g. 9x6), "
                    "circles:COLSxROWS or acircles:COLSxROWS circles of a symmetric or an "
                    "asymmetric circle grid (e.g. acircles:4x11; --square is then the spacing "
                    "of the rows), charuco:COLSxROWS:SQUARE:MARKER:DICT a ChArUco board of "
                    "COLSxROWS squares (e.g. charuco:10x7:25:18:DICT_4X4_50), views of part of it "
                    "taken")
        ->required();
    cmd->add_option("--circle-diameter", o->circleDiameter,
                    "Circle grids: the circles' diameter in the unit of --square, for the "
                    "correction of each centroid's perspective bias (default: estimated from "
                    "the circles' areas)");
    cmd->add_option("--square", o->square,
                    "Side of a square, in the unit the camera's positions are to have (e.g. mm); "
                    "a ChArUco board's --board names it");
    addMethodOption(*cmd, o->method);
    cmd->add_option("--win", o->win,
                    "Side of the corner search window (default: 0.7 of the board's corner "
                    "spacing in each view)")
        ->check(CLI::Range(3, 1001));
    addStopOptions(*cmd, o->maxIter, o->epsilon);
    addMinQualityOption(*cmd, o->minQuality, "Views with corners");
    cmd->add_option("--min-views", o->minViews,
                    "Fewest views to calibrate from (default " +
                        std::to_string(kMinCalibrationViews) +
                        "): fewer do not fix the camera matrix and the distortion")
        ->check(CLI::Range(1, 100000));
    // The camera model; the held-out error printed beside the RMS shows what each costs or gains
    // on views the fit did not see.
    cmd->add_option("--model", o->model,
                    "The lens model: pinhole (cv::calibrateCamera, the default) or fisheye "
                    "(cv::fisheye::calibrate, for wide-angle and fisheye lenses; k1 to k4)")
        ->check(CLI::IsMember({"pinhole", "fisheye"}));
    for (const ModelOption& m : kModelOptions) cmd->add_flag(m.name, (*o).*m.field, m.help);
    cmd->add_flag("--cross-validate", o->crossValidate,
                  "Print the RMS and held-out error of the model as asked and of each model "
                  "with one model option turned the other way, on the same views");
    cmd->add_flag("--drop-outliers", o->dropOutliers,
                  "Calibrate again without the outlying views (per-view error above the median "
                  "+ 3 scaled MAD), naming them");
    cmd->add_option("--uncertainty-distance", o->uncertaintyDistance,
                    "Distance of the points the projection uncertainty is for, in the unit of "
                    "--square (default 0: points at infinity)");
    cmd->add_option("--uncertainty-limit", o->uncertaintyLimit,
                    "The projection uncertainty (px) that --plots' uncertainty.png outlines: "
                    "inside the line the camera projects to better than this (default 0.5)");
    cmd->add_option("--out", o->out,
                    "The camera file (*.yml, *.yaml, *.xml or *.json), with the key names of "
                    "OpenCV's calibration sample")
        ->required();
    cmd->add_option("--undistort", o->undistort,
                    "Write an undistorted copy of every image into this folder (created when "
                    "missing), under the image's file name");
    cmd->add_option("--html", o->html,
                    "Write one self-contained HTML page of the calibration: the camera with "
                    "its standard deviations, each view's in-sample and held-out error, why a "
                    "view is flagged or left out, each view's residual arrows, the coverage "
                    "and the projection-uncertainty map");
    cmd->add_option("--plots", o->plots,
                    "Write errors.png, coverage.png, uncertainty.png and residuals-IMAGE.png "
                    "into this folder (created when missing)");
    addJobsOption(*cmd, o->jobs, "Images");
    addMaxPixelsOption(*cmd, o->maxPixels);
    cmd->callback([o] { finishWith(runCalibrate(*o)); });
}

}  // namespace tqcv::tool
