// tqcv calibrate LEFT... --right RIGHT...: a stereo rig from pairs of views, the k-th left image
// with the k-th right one, of any board and either lens model. Both cameras are calibrated alone,
// then their relative pose from the corners both views of a pair hold; the rig file holds both
// cameras, R, T, E, F and the rectification, and --plots shows every pair rectified with
// horizontal lines across it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>

#include "calibrate_views.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "pictures.hpp"
#include "runner.hpp"

namespace tqcv::tool {

namespace fs = std::filesystem;

namespace {

// The output paths, settled before any image is read. The error plot's path stays empty without
// --plots, and rectifiedPlots is indexed by a pair's place on the command line, not by its place
// among the calibrated pairs.
struct StereoPlan {
    BoardPlan board;
    std::vector<std::string> rectifiedPlots;  // per pair, when --plots is given
    std::string errorPlot;
};

// The options of one camera's run that a rig has no use for are refused rather than ignored.
void refuseSingleCameraOptions(const CalibrateOptions& o) {
    // Throws at the first option that applies, so one run names one such option.
    const auto refuse = [](const std::string& option, const std::string& why) {
        throw UsageError(option + " is not taken with --right: " + why);
    };
    if (!o.undistort.empty())
        refuse("--undistort", "a rig's views are rectified; --plots shows them so");
    if (o.crossValidate) refuse("--cross-validate", "it compares models of one camera");
    if (!o.html.empty()) refuse("--html", "the report page is of one camera; --plots shows a rig");
    if (o.dropOutliers) refuse("--drop-outliers", "leave the outlying pair's images out");
    // These two options are plain numbers without a mark for "given", so a value that differs from
    // the default stands for it. Giving the default value explicitly passes unnoticed.
    if (o.uncertaintyDistance != CalibrateOptions().uncertaintyDistance)
        refuse("--uncertainty-distance", "the projection uncertainty is of one camera");
    if (o.uncertaintyLimit != CalibrateOptions().uncertaintyLimit)
        refuse("--uncertainty-limit", "the projection uncertainty is of one camera");
}

// Settles everything that can be refused from the command line before touching the file system,
// and throws UsageError when views, options or names do not fit together.
StereoPlan makeStereoPlan(const CalibrateOptions& o) {
    StereoPlan plan;
    plan.board = boardPlan(o);
    // Views are paired by position alone, so unequal counts would leave some view without a
    // partner.
    if (o.right.size() != o.images.size())
        throw UsageError("--right: " + std::to_string(o.images.size()) + " left views and " +
                         std::to_string(o.right.size()) +
                         " right views; give the right view of every left view, in the same "
                         "order");
    refuseSingleCameraOptions(o);
    if (!o.plots.empty()) {
        std::vector<std::string> names;
        for (const std::string& image : o.images) {
            // The name comes from the left image's stem without its folder, so a/1.png and b/1.png
            // would both become rectified-1.png; checkDistinct deals with such clashes.
            names.push_back("rectified-" + stemOf(image) + ".png");
            plan.rectifiedPlots.push_back((fs::path(o.plots) / names.back()).string());
        }
        checkDistinct(names, o.images, "--plots");
        plan.errorPlot = (fs::path(o.plots) / "errors.png").string();
    }
    // Collects every input and output before check(), so that they are looked at together; a path
    // added later would escape the check.
    FileSet files;
    for (const std::string& image : o.images) files.addInput(image, "the left image");
    for (const std::string& image : o.right) files.addInput(image, "the right image");
    files.addOutput(o.out, "--out");
    if (!plan.errorPlot.empty()) files.addOutput(plan.errorPlot, "--plots");
    for (const std::string& p : plan.rectifiedPlots) files.addOutput(p, "--plots");
    files.check();
    files.checkInputsDistinct();

    // Only a command line that passed every check creates folders.
    if (!o.plots.empty()) makeFolder(o.plots, "--plots");
    // Follows makeFolder because the plots' paths lie in that folder, which may not have existed
    // until then.
    checkWritable(o.out, "--out");
    for (const std::string& p : plan.rectifiedPlots) checkWritable(p, "--plots");
    return plan;
}

std::string cameraLine(const char* side, const CameraCalibration& c) {
    return std::string("  ") + side + " camera: RMS " + formatFixed(c.rms, 4) + " px, fx " +
           formatFixed(c.cameraMatrix(0, 0), 2) + ", fy " + formatFixed(c.cameraMatrix(1, 1), 2) +
           ", cx " + formatFixed(c.cameraMatrix(0, 2), 2) + ", cy " +
           formatFixed(c.cameraMatrix(1, 2), 2) + ", k1 " + formatFixed(c.distortion[0], 5) +
           ", k2 " + formatFixed(c.distortion[1], 5) + "\n";
}

// Where the right camera is: the base length and direction, and the turn as an angle about an
// axis.
std::string poseLines(const StereoCalibration& s) {
    // Rodrigues turns the matrix into a vector whose direction is the axis and whose length is the
    // angle in radians. A vector of (0, 0, 0.1) is a turn of 0.1, or about 5.73 degrees, about z.
    cv::Vec3d turn;
    cv::Rodrigues(cv::Mat(s.rotation), turn);
    const double angle = cv::norm(turn);
    // Without a turn there is no axis, and dividing by the zero angle would print NaN; the z axis
    // stands in.
    const cv::Vec3d axis = angle > 0 ? turn / angle : cv::Vec3d(0, 0, 1);
    const cv::Vec3d& t = s.translation;
    const auto vector = [](const cv::Vec3d& v, int decimals) {
        return "(" + formatFixed(v[0], decimals) + ", " + formatFixed(v[1], decimals) + ", " +
               formatFixed(v[2], decimals) + ")";
    };
    return "  right camera from the left: T " + vector(t, 3) + ", base " +
           formatFixed(cv::norm(t), 3) + " (unit of --square); turned " +
           formatFixed(angle * 180 / CV_PI, 3) + " degrees about " + vector(axis, 3) + "\n";
}

// One run from views to files. Its steps hand results on through members: detection fills m_views,
// choosePairs() fills m_pairs and m_size, calibrateRig() fills m_rig, and the text and the writers
// read these. The steps therefore have to keep the order in run().
class StereoRun {
public:
    // The plan is made in the initialiser, so a bad command line throws before any image is read.
    // The options are held by reference and must outlive the run.
    explicit StereoRun(const CalibrateOptions& o) : m_o(o), m_plan(makeStereoPlan(o)) {}

    int run(CalibrateSummary* summary) {
        // Pair by pair, so that the lines of a pair's views stand together.
        std::vector<std::string> images;
        // Puts pair k at 2k and 2k + 1, the places where choosePairs() looks for it: pair 3 is
        // views 6 and 7.
        for (std::size_t k = 0; k < m_o.images.size(); ++k) {
            images.push_back(m_o.images[k]);
            images.push_back(m_o.right[k]);
        }
        // The result starts m_failed, which later steps only ever raise. If it is already true
        // here, choosePairs() ends the run before the calibration.
        m_failed = detectViews(
            m_o, m_plan.board, images, [this](const std::string& text) { print(text); }, &m_views);
        // The order matters: calibrateRig() needs the pairs and the size that choosePairs() sets,
        // and is skipped when that returns false.
        if (!choosePairs() || !calibrateRig()) return kExitFailed;
        print(rigText());
        // Plots come before the rig file, so a failed plot already shows in m_failed when
        // writeRigFile() passes it on. The closing text comes last because it reports what the two
        // steps wrote.
        if (!m_o.plots.empty()) writePlots();
        writeRigFile();
        print(writtenText());
        // The summary is optional, and it stays untouched when the run ends early above. Its views
        // are the number of pairs chosen, not of single images.
        if (summary) {
            summary->views = static_cast<int>(m_pairs.size());
            summary->images = static_cast<int>(m_o.images.size());
            summary->rms = m_rig.rms;
            summary->written = m_written;
        }
        // A failure of the printed output counts as well, even when every file was written.
        return m_failed || m_out.failed() ? kExitFailed : kExitOk;
    }

private:
    struct Pair {
        // left and right index m_views; index points into the option lists and the planned plot
        // paths. The two numberings drift apart from m_pairs as soon as a pair is skipped.
        std::size_t left, right, index;  // views, and the pair's place among the given ones
    };
    // Rectifying needs no state kept between pairs, so the per-worker object handed to runOrdered
    // is empty.
    struct Worker {};

    void print(const std::string& text) { m_out.print(text); }

    // The rig from the chosen pairs. A circle grid's centroids are corrected for the given
    // diameter in the one fit, or for the diameter both cameras estimate from the circles' areas
    // with a first, uncorrected rig. False, said, when it cannot be calibrated.
    bool calibrateRig() {
        CalibrationOptions options = calibrationOptions(m_o, m_plan.board);
        ViewSet left, right;
        for (const Pair& p : m_pairs) {
            // Fills both sets through one body, in the order of m_pairs. That order ties the
            // library's per-pair results and its "pair N" messages back to the images.
            for (auto [set, view] : {std::pair{&left, p.left}, std::pair{&right, p.right}}) {
                set->corners.push_back(m_views[view].board.corners);
                // The ids stay empty for other boards, and fitRig() picks the library's overload
                // by that.
                if (m_plan.board.kind == BoardKind::Charuco)
                    set->ids.push_back(m_views[view].board.ids);
            }
        }
        if (!isCircleGrid(m_plan.board.kind)) return fitRig(left, right, options);
        // 0 means that no diameter was given, which makes the next fit uncorrected. With a given
        // diameter that fit is already the final one.
        options.circleDiameter = m_o.circleDiameter;
        if (!fitRig(left, right, options)) return false;
        std::string how = "given";
        // The areas can be turned into a diameter only with calibrated cameras, so the uncorrected
        // rig is used to estimate it and is then replaced by a second fit.
        if (m_o.circleDiameter == 0) {
            double diameters[2] = {0, 0};
            for (int side = 0; side < 2; ++side) {
                std::vector<std::vector<double>> areas;
                // Listed in the order in which the views were calibrated, so that each list of
                // areas meets the pose of its own view.
                for (const Pair& p : m_pairs)
                    areas.push_back(m_views[side ? p.right : p.left].board.areas);
                std::string error;
                if (!estimateCircleDiameter(side ? m_rig.right : m_rig.left, areas,
                                            &diameters[side], &error)) {
                    kCalibrateReport.error(std::string("the circles' diameter (") +
                                           (side ? "right" : "left") + " camera): " + error);
                    return false;
                }
            }
            // Both cameras see the same board, so one diameter has to serve both: estimates of
            // 10.2 and 10.4 give 10.3.
            options.circleDiameter = 0.5 * (diameters[0] + diameters[1]);
            how = "from the circles' areas, both cameras' mean";
            if (!fitRig(left, right, options)) return false;
        }
        m_circleLine = circleCorrectionLine(options.circleDiameter, how);
        return true;
    }

    // Writes its result to m_rig, so a second call replaces the first rig. On failure it reports
    // the reason itself, and callers only pass the false on.
    bool fitRig(const ViewSet& left, const ViewSet& right, const CalibrationOptions& options) {
        std::string error;
        const bool ok =
            left.ids.empty()
                ? stereoCalibrate(left.corners, right.corners, m_size, options, &m_rig, &error)
                : stereoCalibrate(left.corners, left.ids, right.corners, right.ids, m_size, options,
                                  &m_rig, &error);
        if (!ok) kCalibrateReport.error(pairNames(error));
        return ok;
    }

    std::string pairName(const Pair& p) const {
        return m_views[p.left].image + " + " + m_views[p.right].image;
    }

    // A reason of the library names pairs by their place among those calibrated ("pair 3"):
    // the images are named beside it.
    std::string pairNames(const std::string& error) const {
        std::string text = error;
        for (std::size_t k = 0; k < m_pairs.size(); ++k) {
            // The colon keeps "pair 1:" from matching inside "pair 12:". The number counts
            // calibrated pairs: if the first given pair was skipped, the library's pair 0 is the
            // second given one, which the pair's index leads back to.
            const std::string tag = "pair " + std::to_string(k) + ":";
            if (error.find(tag) != std::string::npos)
                text += " (pair " + std::to_string(k) + " is " +
                        inQuotes(m_o.images[m_pairs[k].index]) + " + " +
                        inQuotes(m_o.right[m_pairs[k].index]) + ")";
        }
        return text;
    }

    // The pairs whose views both hold the board, all of one image size: the size most such
    // pairs share is the rig's. A pair of two sizes, or of another size, fails the run, as a rig
    // from fewer pairs than given would replace what may be a good file. False, said, when
    // nothing can be calibrated or a pair failed.
    bool choosePairs() {
        const std::size_t n = m_o.images.size();
        std::vector<Pair> both;
        for (std::size_t k = 0; k < n; ++k) {
            View &l = m_views[2 * k], &r = m_views[2 * k + 1];
            // Passed over without a message at this point; whether the run may go on is decided by
            // m_failed at the end.
            if (!l.error.empty() || !r.error.empty()) continue;
            // A board seen by one camera only is no failure: the pair is skipped with a note, and
            // the run can still succeed with the others.
            if (l.found != r.found) {
                print(l.image + " + " + r.image + ": the board is in the " +
                      (l.found ? "left" : "right") + " view only, pair skipped\n");
                continue;
            }
            if (!l.found) continue;
            if (l.size != r.size) {
                kCalibrateReport.error(inQuotes(l.image) + " is " + sizeText(l.size) + " and " +
                                       inQuotes(r.image) + " " + sizeText(r.size) +
                                       ": the views of a pair must be of one size");
                m_failed = true;
                continue;
            }
            // Charuco corners carry ids to match them by. On other boards a corner is matched by
            // its place in the list, so both views must number the board alike, and this has to
            // happen before calibrateRig() copies the corners.
            if (m_plan.board.kind != BoardKind::Charuco) numberLike(l.board, r.board);
            both.push_back({2 * k, 2 * k + 1, k});
        }
        std::vector<cv::Size> sizes;
        // The left view's size speaks for the pair, since pairs of two sizes were dropped above.
        for (const Pair& p : both) sizes.push_back(m_views[p.left].size);
        m_size = commonSize(sizes);
        for (const Pair& p : both) {
            if (m_views[p.left].size == m_size) {
                // Marks only the views that go into the rig; those of skipped or refused pairs
                // keep their mark as it was.
                m_views[p.left].used = m_views[p.right].used = true;
                m_pairs.push_back(p);
                continue;
            }
            kCalibrateReport.error(pairName(p) + " is " + sizeText(m_views[p.left].size) +
                                   ", and the rig's pairs are " + sizeText(m_size) +
                                   " (one rig, one image size)");
            m_failed = true;
        }
        // Tested before m_failed so that the reason given is the missing board when no pair is
        // left at all.
        if (m_pairs.empty()) {
            kCalibrateReport.error((n == 1 ? std::string("the pair does not hold")
                                           : "none of the " + std::to_string(n) + " pairs holds") +
                                   " the board in both views; nothing to calibrate");
            return false;
        }
        // Waits until all pairs have been looked at, so one run reports every pair that does not
        // fit before it gives up.
        if (m_failed) {
            kCalibrateReport.error(nothingWrittenText());
            return false;
        }
        return true;
    }

    std::string rigText() const {
        const StereoCalibration& s = m_rig;
        const bool fisheye = s.left.model == CameraModel::Fisheye;
        const bool partial = m_plan.board.kind == BoardKind::Charuco;
        std::string text = "\nrig from " + std::to_string(m_pairs.size()) + " of " +
                           std::to_string(m_o.images.size()) + " pairs (" + m_o.board +
                           " board, square " + formatNumber(m_rig.left.square) + "), image " +
                           sizeText(m_size) + (fisheye ? ", fisheye model" : "") + ":\n";
        text += cameraLine("left", s.left) + cameraLine("right", s.right) + m_circleLine;
        text += "  stereo RMS " + formatFixed(s.rms, 4) + " px (" +
                (fisheye ? "cv::fisheye::stereoCalibrate" : "cv::stereoCalibrate") +
                ", each camera held as calibrated)\n";
        text += "  epipolar error " + formatFixed(s.epipolarError, 4) +
                " px (mean distance of a corner to its partner's epipolar line)\n";
        text += poseLines(s);
        text += std::string("  per pair (px): left, right") +
                (partial ? ", corners both hold" : "") + "\n";
        std::size_t width = 0;
        // The longest name sets the column, and shorter ones are padded to it so that the errors
        // line up.
        for (const Pair& p : m_pairs) width = std::max(width, pairName(p).size());
        for (std::size_t k = 0; k < m_pairs.size(); ++k) {
            std::string name = pairName(m_pairs[k]);
            name.resize(width, ' ');
            // The library's per-pair results follow the order in which the pairs were handed over,
            // which is that of m_pairs.
            const cv::Vec2d e = s.perPairErrors[k];
            const std::string shared = std::to_string(s.pairCorners[k]);
            // NaN marks a pair that was chosen here but had too few common corners for the rig's
            // fit. It is still listed, with the count that explains it.
            if (std::isnan(e[0])) {
                text += "    " + name + "  left out of the rig: its views share " + shared +
                        " corners, fewer than " + std::to_string(kMinCharucoCorners) + "\n";
                continue;
            }
            text += "    " + name + "  " + formatFixed(e[0], 4) + "  " + formatFixed(e[1], 4) +
                    (partial ? "  " + shared : "") + "\n";
        }
        return text;
    }

    // One pair rectified: both images remapped by their camera's rectification, side by side.
    std::string writeRectified(const Pair& p) const {
        try {
            cv::Mat halves[2];
            const std::size_t views[2] = {p.left, p.right};
            for (int side = 0; side < 2; ++side) {
                const std::string& image = m_views[views[side]].image;
                const GreyImage grey = loadGrey(image, inQuotes(image), m_plan.board.maxPixels);
                cv::Mat mapX, mapY;
                stereoRectifyMaps(m_rig, side == 1, &mapX, &mapY);
                // cvarrToMat only wraps the loaded image's memory. The remap writes into a matrix
                // of its own, so the half outlives the grey image, which is released at the end of
                // each pass.
                cv::remap(cv::cvarrToMat(grey.image.GetPtr()), halves[side], mapX, mapY,
                          cv::INTER_LINEAR);
            }
            // Uses the pair's place on the command line, because the paths were planned before any
            // pair was skipped.
            writePng(m_plan.rectifiedPlots[p.index], "--plots",
                     drawRectifiedPair(halves[0], halves[1],
                                       fileNameOf(m_views[p.left].image) + " + " +
                                           fileNameOf(m_views[p.right].image) + ": rectified"));
            return "";
        } catch (...) {
            return describeImageFailure(m_views[p.left].image);
        }
    }

    void writePlots() {
        std::vector<std::string> names;
        std::vector<double> errors;
        for (std::size_t k = 0; k < m_pairs.size(); ++k) {
            const cv::Vec2d e = m_rig.perPairErrors[k];
            if (std::isnan(e[0])) continue;  // left out of the rig's fit
            names.push_back(stemOf(m_views[m_pairs[k].left].image));
            // One value per pair, the root mean square of both cameras' errors: 0.3 and 0.4 give
            // the root of 0.125, about 0.354.
            errors.push_back(std::sqrt(0.5 * (e[0] * e[0] + e[1] * e[1])));
        }
        // A chart that cannot be written is reported and marks the run as failed, but the
        // rectified pairs are still drawn.
        try {
            writePng(m_plan.errorPlot, "--plots", drawErrorChart(names, errors, m_rig.rms));
            m_written.push_back(m_plan.errorPlot);
        } catch (const ToolError& e) {
            kCalibrateReport.error(e.what());
            m_failed = true;
        }
        // The |= keeps an earlier failure. All chosen pairs are drawn, including those left out of
        // the fit, as the rectification depends only on the rig. The last callback changes
        // m_written and m_rectified without a lock, so its calls must not overlap.
        m_failed |= runOrdered<std::string, Worker>(
            m_pairs.size(), m_o.jobs, [] { return Worker{}; },
            [&](Worker&, std::size_t k) { return writeRectified(m_pairs[k]); },
            [&](std::size_t k, std::string& error) {
                if (!error.empty()) {
                    kCalibrateReport.error(error);
                    return true;
                }
                m_written.push_back(m_plan.rectifiedPlots[m_pairs[k].index]);
                ++m_rectified;
                return false;
            },
            "rectify");
    }

    void writeRigFile() {
        // The same m_failed and m_written that the plots used are passed on, so the exit code and
        // the summary cover both kinds of output.
        m_rigWritten = writeResultFile(
            m_o.out,
            [&](std::string* error) { return writeStereoCalibration(m_o.out, m_rig, error); },
            &m_failed, &m_written);
    }

    std::string writtenText() const {
        std::string text = "\n";
        // Named only when writeResultFile reported success.
        if (m_rigWritten) text += "rig file: " + m_o.out + "\n";
        if (!m_o.plots.empty())
            text += "plots in " + m_o.plots + ": errors.png and " + std::to_string(m_rectified) +
                    " rectified-LEFT.png\n";
        return text;
    }

    const CalibrateOptions& m_o;
    const StereoPlan m_plan;
    std::vector<View> m_views;  // pair by pair, the left image first
    std::vector<Pair> m_pairs;
    cv::Size m_size;
    // Valid only after calibrateRig() has returned true; for a circle grid without a given
    // diameter it holds the uncorrected rig in between.
    StereoCalibration m_rig;
    std::string m_circleLine;  // a circle grid's diameter and how it was had
    std::vector<std::string> m_written;
    // Counts only the pictures that were written, not the pairs attempted.
    std::size_t m_rectified = 0;
    RunOutput m_out;
    bool m_failed = false, m_rigWritten = false;
};

}  // namespace

int runStereoCalibrate(const CalibrateOptions& o, CalibrateSummary* summary) {
    // The temporary lives until run() has returned. A UsageError from its constructor passes
    // straight to the caller, before the summary is touched.
    return StereoRun(o).run(summary);
}

}  // namespace tqcv::tool
