// The corner functions' checks of their input and settings, and the reasons they give: one
// place for each rule, which the functions and the front ends read alike.
#include "corners/input_checks.hpp"

#include <charconv>
#include <cmath>

namespace tqcv {
namespace detail {
namespace {

std::string pointText(double x, double y) {
    return "(" + numberText(x) + ", " + numberText(y) + ")";
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// "the image is empty", "2 channels of 8-bit pixels": what an image holds, for the reasons.
std::string contentText(const cv::Mat& image) {
    if (image.empty()) return "an empty image";
    // Indexed by OpenCV's depth code, CV_8U = 0 to CV_16F = 7, so the order of the entries must
    // follow those codes; a code beyond the table reads "unknown".
    static const char* const kDepths[] = {"8-bit",  "signed 8-bit", "16-bit",       "signed 16-bit",
                                          "32-bit", "32-bit float", "64-bit float", "16-bit float"};
    const int depth = image.depth();
    return std::to_string(image.channels()) + (image.channels() == 1 ? " channel" : " channels") +
           " of " + (depth >= 0 && depth < 8 ? kDepths[depth] : "unknown") + " pixels";
}

// `what` goes straight in front of the point, so it carries its own trailing space: "start: "
// gives "start: (700, 5) lies outside the 640x480 image".
std::string positionFault(const char* what, cv::Point2d p, cv::Size image) {
    // Tested before the range, because a NaN compares false with everything and would pass the
    // bounds below.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return std::string(what) + pointText(p.x, p.y) + " is not finite";
    // Whole coordinates are pixels, so the last one allowed is width - 1: an image 640 wide takes
    // x = 639 and refuses 639.5.
    if (p.x < 0 || p.y < 0 || p.x > image.width - 1 || p.y > image.height - 1)
        return std::string(what) + pointText(p.x, p.y) + " lies outside the " + sizeText(image) +
               " image";
    return "";
}

std::string smoothingFault(double smoothing) {
    if (std::isfinite(smoothing) && smoothing >= kMinSmoothing && smoothing <= kMaxSmoothing)
        return "";
    return "smoothing: expected " + numberText(kMinSmoothing) + " to " + numberText(kMaxSmoothing) +
           " pixels, got " + numberText(smoothing);
}

// The reason starts with the field's name and a colon, the form renameSetting looks for.
std::string iterationsFault(const char* field, int iterations) {
    if (iterations >= 1) return "";
    return std::string(field) + ": expected at least 1, got " + std::to_string(iterations);
}

std::string toleranceFault(double tolerance) {
    if (std::isfinite(tolerance) && tolerance > 0) return "";
    return "tolerance: expected a finite number above 0, got " + numberText(tolerance);
}

}  // namespace

std::string numberText(double value) {
    // NaN and infinity get fixed spellings here, as to_chars may add a sign or a suffix to a NaN.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    // The shortest form of a double takes at most 24 characters, so the buffer holds it. to_chars
    // writes no terminating zero, hence the string built from the end pointer.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string cornerSettingsFault(const CornerOptions& o) {
    // All three checks run before the loop starts; the order of the list decides which fault is
    // reported when several settings are wrong.
    for (const std::string& fault :
         {smoothingFault(o.smoothing), iterationsFault("maxIterations", o.maxIterations),
          toleranceFault(o.tolerance)})
        if (!fault.empty()) return fault;
    return criteriaFault(o.criteria);
}

std::string criteriaFault(const cv::TermCriteria& criteria) {
    if ((criteria.type & cv::TermCriteria::COUNT) && criteria.maxCount < 1)
        return iterationsFault("criteria.maxCount", criteria.maxCount);
    // Written as a negated condition so that a NaN epsilon is refused too; 0 is accepted.
    if ((criteria.type & cv::TermCriteria::EPS) &&
        !(std::isfinite(criteria.epsilon) && criteria.epsilon >= 0))
        return "criteria.epsilon: expected a finite number >= 0, got " +
               numberText(criteria.epsilon);
    return "";
}

std::string cornerImageFault(const cv::Mat& image) {
    // A matrix of more than two dimensions has rows and cols of -1, so its size could not serve
    // the position checks.
    const bool usable = !image.empty() && image.dims == 2 && image.depth() == CV_8U &&
                        (image.channels() == 1 || image.channels() == 3 || image.channels() == 4);
    return usable ? ""
                  : "image: expected 8-bit pixels in 1, 3 or 4 channels, got " + contentText(image);
}

std::string cornerListFault(const std::vector<cv::Point2f>& corners, cv::Size image) {
    if (corners.empty()) return "corners: the list is empty";
    for (std::size_t k = 0; k < corners.size(); ++k) {
        // Corners are counted from 0. Widening float to double is exact but shows the float's own
        // digits: -0.1f is reported as -0.10000000149011612.
        const std::string fault =
            positionFault(("corners: corner " + std::to_string(k) + " ").c_str(),
                          cv::Point2d(corners[k].x, corners[k].y), image);
        if (!fault.empty()) return fault;
    }
    return "";
}

}  // namespace detail

std::string renameSetting(const std::string& reason, const std::vector<SettingName>& names) {
    for (const SettingName& n : names) {
        const std::string field = n.field;
        // The character after the name must be a colon or a space, so "win" matches "win: ..." and
        // "win 41 needs ..." but not "window: ...". The size test comes first and keeps the index
        // inside the text.
        if (reason.compare(0, field.size(), field) == 0 && reason.size() > field.size() &&
            (reason[field.size()] == ':' || reason[field.size()] == ' '))
            return n.name + reason.substr(field.size());
    }
    return reason;
}

std::string cornerWindowFault(cv::Size image, int win) {
    if (win < kMinCornerWindow)
        return "win: the corner refinement needs win >= " + std::to_string(kMinCornerWindow) +
               ", got " + std::to_string(win);
    if (cornerWindowUsable(image, win)) return "";
    // The halving drops the remainder, so win 10 and win 11 both ask for 15 pixels. 2LL keeps the
    // sum from overflowing for a win near the int limit.
    return "win " + std::to_string(win) + " needs an image of at least " +
           std::to_string(2LL * (win / 2) + 5) + " pixels a side, the image is " +
           detail::sizeText(image);
}

std::string symmetricInputFault(const cv::Mat& image, cv::Point2d point, const SymmetricOptions& o,
                                bool measuring) {
    const int depth = image.depth();
    if (image.empty() || image.channels() != 1 || image.dims != 2 ||
        (depth != CV_8U && depth != CV_16U && depth != CV_32F))
        return "image: expected one channel of 8-bit, 16-bit or 32-bit float pixels, got " +
               detail::contentText(image);
    if (o.radius < kMinSymmetricRadius)
        return "radius: expected at least " + std::to_string(kMinSymmetricRadius) + ", got " +
               std::to_string(o.radius);
    for (const std::string& fault : {detail::smoothingFault(o.smoothing),
                                     detail::iterationsFault("maxIterations", o.maxIterations),
                                     detail::toleranceFault(o.tolerance)})
        if (!fault.empty()) return fault;
    // Zero passes because SymmetricFit replaces it with half the radius, but at least 1.5: radius
    // 20 gives 10, radius 2 gives 1.5.
    if (!(std::isfinite(o.maxShift) && o.maxShift >= 0))
        return "maxShift: expected a finite number >= 0 (0: half the radius), got " +
               detail::numberText(o.maxShift);
    // Checked last, when the image is known to have a meaningful size. SymmetricFit converts the
    // point's floor to int, which needs a finite value; whether a patch fits round the point is
    // decided there, by usable().
    return detail::positionFault(measuring ? "point: " : "start: ", point, image.size());
}

}  // namespace tqcv
