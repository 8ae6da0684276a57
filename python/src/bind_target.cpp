// tqcvtools.locate_crossing and refine_corners over the library's crossing locator.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "array_image.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "output_file.hpp"
#include "point_arrays.hpp"

namespace tqcv {
namespace python {

namespace {

// A result has to pass two stages: the locator must report success, then crossingGateFault must
// accept the position. Either refusal is thrown as LocatorFailure with the log lines recorded so
// far, so callers can see how far the search came.
py::object locateCrossing(py::handle patchObject, int levels, double ratio,
                          std::pair<int, int> offset, bool wantLog, py::handle dumpObject,
                          double minQuality) {
    ArrayImage patch = ArrayImage::grey(patchObject, "patch");
    // The range is tested in negated form so that NaN, for which every comparison is false, is
    // refused as well. Testing ratio <= 0.0 || ratio > 1.0 instead would let NaN through.
    if (!(ratio > 0.0 && ratio <= 1.0))
        throw py::value_error("ratio: expected a number above 0 and at most 1, got " +
                              py::repr(py::float_(ratio)).cast<std::string>());
    if (!(minQuality >= -1.0 && minQuality <= 1.0))
        throw py::value_error("min_quality: expected a number from -1 to 1, got " +
                              py::repr(py::float_(minQuality)).cast<std::string>());
    // Converted while the GIL is held. The string has to outlive the run below, which receives a
    // pointer into it, or null when no dump was asked for.
    std::optional<std::string> dump;
    if (dumpObject && !dumpObject.is_none()) dump = fsPath(dumpObject, "dump");

    double x = 0.0, y = 0.0, quality = 0.0;
    bool ok = false;
    // The recorder is not handed to the locator, yet its events are read after the run. It must
    // therefore exist before the locator starts and stay alive until the last plainLines call.
    LocatorRecorder recorder;
    {
        py::gil_scoped_release unlocked;
        // A new locator each call: its second-pass window follows the first patch it sees.
        CalcPOI locator(ratio);
        ok = locator.run(patch.get(), offset.first, offset.second, x, y, quality, levels,
                         dump ? dump->c_str() : nullptr, nullptr);
    }
    if (!ok) {
        // The run can fail without a recorded failure event, so the pointer is tested at each use.
        // With an event named N and reason R the message reads "location failed: N: R"; without
        // one it reads "location failed: no crossing found", and stage and function are empty.
        const LocatorEvent* failure = recorder.lastFailure();
        const std::string reason = failure ? failure->reason : "no crossing found";
        throw LocatorFailure(
            "location failed: " + (failure ? failure->name + ": " + reason : reason),
            failure ? failure->name : "", reason, failure ? failure->function : "",
            recorder.plainLines());
    }
    std::string fault;
    {
        py::gil_scoped_release unlocked;
        // The locator's x and y already include the offset, so it is subtracted to get the
        // position within the patch. With offset (100, 50), a result of (116.5, 66.25) lies at
        // (16.5, 16.25) in the patch. The shifted position is passed as well. cvarrToMat only
        // wraps the patch's pixels here, without copying them.
        fault = crossingGateFault(cv::cvarrToMat(patch.get()),
                                  cv::Point2d(x - offset.first, y - offset.second),
                                  cv::Point2d(x, y), quality, minQuality, "min_quality");
    }
    // An accepted crossing leaves fault empty. Otherwise its text serves both as the end of the
    // message and as the reason, under the fixed stage name "corner quality".
    if (!fault.empty())
        throw LocatorFailure("location failed: corner quality: " + fault, "corner quality", fault,
                             "", recorder.plainLines());
    // The log is recorded in either case; wantLog only decides whether it is added as a fourth
    // element.
    if (wantLog) return py::make_tuple(x, y, quality, recorder.plainLines());
    return py::make_tuple(x, y, quality);
}

// The arguments are checked and copied into C++ types first, the refinement then works on that
// copy without the GIL, and a new array is filled from it at the end.
py::array_t<float> refineCorners(py::handle imageObject, py::handle cornersObject, int win,
                                 int maxIter, double epsilon) {
    ArrayImage image = ArrayImage::eightBit(imageObject, "image");
    const std::vector<cv::Point2d> given = cornersInImage(cornersObject, image, "corners");
    const int count = static_cast<int>(given.size());
    std::vector<CvPoint2D32f> corners(given.size());
    // Narrowed to float because the refinement works in place on CvPoint2D32f. given keeps the
    // caller's double values for the error message.
    for (size_t i = 0; i < given.size(); ++i)
        corners[i] = cvPoint2D32f(static_cast<float>(given[i].x), static_cast<float>(given[i].y));
    requireCornerWindow(image, win);
    if (maxIter < 1)
        throw py::value_error("max_iter: expected at least 1, got " + std::to_string(maxIter));
    // The first test refuses negative numbers and NaN, the second infinity, which would pass the
    // first. Zero is allowed.
    if (!(epsilon >= 0.0) || !std::isfinite(epsilon))
        throw py::value_error("epsilon: expected a finite number >= 0");

    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        CalcPOI locator;
        // With both flags set, refinement ends at whichever comes first: maxIter iterations or a
        // move below epsilon.
        const CvTermCriteria criteria =
            cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, maxIter, epsilon);
        // corners is both input and output: the refined positions overwrite the starting ones. In
        // OpenCV's corner refinement a zero zone of (-1, -1) means that no middle part of the
        // window is left out.
        ok = locator.tqcvFindCornerSubPix(image.get(), corners.data(), count, cvSize(win, win),
                                          cvSize(-1, -1), criteria);
    }
    if (!ok) {
        // The starting position comes from given, since the failed call may already have changed
        // corners.
        const std::string reason =
            "no chequerboard crossing found near corner 0 " + pointText(given[0]);
        // No recorder is used for refinement, so the stage and function are empty and the log has
        // no lines.
        throw LocatorFailure("corner refinement failed: " + reason, "", reason, "", {});
    }
    py::array_t<float> out({static_cast<py::ssize_t>(count), py::ssize_t(2)});
    // This relies on CvPoint2D32f being two adjacent floats, x then y, which matches one row of
    // the array. Three corners, for example, copy 24 bytes into a 3 by 2 result.
    std::memcpy(out.mutable_data(), corners.data(), corners.size() * sizeof(CvPoint2D32f));
    return out;
}

}  // namespace

void bindTarget(py::module_& m) {
    m.def("locate_crossing", &locateCrossing, py::arg("patch"), py::arg("levels") = 2,
          py::arg("ratio") = 1.0 / 3.0, py::arg("offset") = std::make_pair(0, 0),
          py::arg("log") = false, py::arg("dump") = py::none(),
          py::arg("min_quality") = kMinCornerQuality,
          R"doc(The sub-pixel position of the chequerboard crossing near the middle of a grey
patch: the library's CalcPOI::run, taken only where the point-symmetry corner quality there
(crossingQuality, -1 to 1) is at least min_quality, as tqcv target takes it (default 0.75; -1
takes every result of the locator, whose own quality is high on squares and textures too).

patch: 2-D uint8 array (views are read in place). levels: 1 pass, or 2 coarse to fine (values
above 2 count as 2). ratio: side of the second-pass window relative to the patch width, above 0
and at most 1. offset: (x, y) added to the result. dump: a base path for the locator's montage
of each pass (BASE_2.jpg, BASE_1.jpg), or None. Returns (x, y, quality) in the patch's pixel
coordinates plus the offset, with log=True (x, y, quality, log) where log is the locator's log
as plain lines. Raises LocatorError naming the failing stage (its stage, reason and log
attributes) when no crossing is found, with stage "corner quality" when the result is not taken
as a crossing. The GIL is released while it works.)doc");

    // The iteration and epsilon defaults are read from the library's CornerOptions when the module
    // is set up, so they follow a change there; the default win is written here and does not.
    m.def("refine_corners", &refineCorners, py::arg("image"), py::arg("corners"),
          py::arg("win") = 11, py::arg("max_iter") = CornerOptions().maxIterations,
          py::arg("epsilon") = CornerOptions().criteria.epsilon,
          R"doc(Refined corner positions: the library's CalcPOI::tqcvFindCornerSubPix.

The first corner is moved onto the crossing that the locator finds in a window of five times
win around it (else on the whole image); then all corners are refined by OpenCV's sub-pixel
corner refinement with a half window of win // 2, at most max_iter iterations or until a move
is below epsilon. image: uint8, (height, width) or (height, width, 1, 3 or 4). corners: (n, 2)
array of (x, y) inside the image. Returns a new float32 array of shape (n, 2); the input is not
changed. Raises ValueError for corners that are not finite or lie outside the image and for a
window the refinement cannot use, LocatorError when no crossing is found near the first
corner.)doc");
}

}  // namespace python
}  // namespace tqcv
