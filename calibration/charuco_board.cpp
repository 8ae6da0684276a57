// ChArUco boards: OpenCV's aruco module finds the markers and the chequerboard corners between
// them; the library refines the corners as it refines a chequerboard's.
#include "calibration/charuco_board.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>

#include "corners/input_checks.hpp"

namespace tqcv::detail {
namespace {

// Turns a grey image of a ChArUco board into refined corners listed by id, and explains in words
// why a layout cannot be used. Detection runs the layout check first, and that check guarantees
// that the dictionary's name resolves in the table below, so the lookup's result can be
// dereferenced without a test. Markers give interpolated corners, which are sorted, clamped into
// the image and refined in a window derived from their own spacing. A refused layout gives false,
// while too few corners or a failed refinement gives true with no board recorded.
struct DictionaryName {
    const char* name;
    cv::aruco::PREDEFINED_DICTIONARY_NAME id;
};

// Builds the text and the enumerator from one token, so a table entry's name cannot drift from its
// id.
#define TQCV_DICTIONARY(name) \
    { #name, cv::aruco::name }
const DictionaryName kDictionaries[] = {
    TQCV_DICTIONARY(DICT_4X4_50),         TQCV_DICTIONARY(DICT_4X4_100),
    TQCV_DICTIONARY(DICT_4X4_250),        TQCV_DICTIONARY(DICT_4X4_1000),
    TQCV_DICTIONARY(DICT_5X5_50),         TQCV_DICTIONARY(DICT_5X5_100),
    TQCV_DICTIONARY(DICT_5X5_250),        TQCV_DICTIONARY(DICT_5X5_1000),
    TQCV_DICTIONARY(DICT_6X6_50),         TQCV_DICTIONARY(DICT_6X6_100),
    TQCV_DICTIONARY(DICT_6X6_250),        TQCV_DICTIONARY(DICT_6X6_1000),
    TQCV_DICTIONARY(DICT_7X7_50),         TQCV_DICTIONARY(DICT_7X7_100),
    TQCV_DICTIONARY(DICT_7X7_250),        TQCV_DICTIONARY(DICT_7X7_1000),
    TQCV_DICTIONARY(DICT_ARUCO_ORIGINAL), TQCV_DICTIONARY(DICT_APRILTAG_16h5),
    TQCV_DICTIONARY(DICT_APRILTAG_25h9),  TQCV_DICTIONARY(DICT_APRILTAG_36h10),
    TQCV_DICTIONARY(DICT_APRILTAG_36h11),
};
#undef TQCV_DICTIONARY

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid; null
// means an unknown name.
const DictionaryName* dictionaryNamed(const std::string& name) {
    for (const DictionaryName& d : kDictionaries)
        if (name == d.name) return &d;
    return nullptr;
}

// The shortest distance between corners whose ids are neighbours on the board.
double shortestSpacing(const std::vector<cv::Point2f>& corners, const std::vector<int>& ids,
                       int cols) {
    // Stays infinite when no two of the ids are neighbours, for instance with fewer than two
    // corners.
    double shortest = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < ids.size(); ++a)
        for (std::size_t b = a + 1; b < ids.size(); ++b) {
            // Ids run row by row, so a difference of 1 also occurs across a row's end. With cols =
            // 4, ids 3 and 4 lie in rows 0 and 1 and are skipped, while 2 and 6 differ by 4 and
            // are neighbours in a column.
            const int d = std::abs(ids[a] - ids[b]);
            const bool sameRow = d == 1 && ids[a] / cols == ids[b] / cols;
            if (sameRow || d == cols)
                shortest = std::min(shortest, double(cv::norm(corners[a] - corners[b])));
        }
    return shortest;
}

}  // namespace

bool detectCharuco(const cv::Mat& grey, const BoardOptions& options, BoardDetection* detection,
                   std::string* error) {
    const CharucoLayout& layout = options.charuco;
    if (const std::string fault = tqcv::charucoLayoutFault(layout); !fault.empty())
        return refuse(error, fault);
    const cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(dictionaryNamed(layout.dictionary)->id);
    const cv::Ptr<cv::aruco::CharucoBoard> board = cv::aruco::CharucoBoard::create(
        layout.squares.width, layout.squares.height, static_cast<float>(layout.squareLength),
        static_cast<float>(layout.markerLength), dictionary);
    std::vector<std::vector<cv::Point2f>> markerCorners;
    std::vector<int> markerIds;
    cv::aruco::detectMarkers(grey, dictionary, markerCorners, markerIds);
    // Set before the early returns, so a caller can tell a view without markers from one whose
    // corners were too few.
    detection->markers = static_cast<int>(markerIds.size());
    if (markerIds.empty()) return true;
    std::vector<cv::Point2f> found;
    std::vector<int> ids;
    cv::aruco::interpolateCornersCharuco(markerCorners, markerIds, grey, board, found, ids);
    if (ids.size() < static_cast<std::size_t>(kMinCharucoCorners)) return true;

    // The corners in the order of their ids.
    std::vector<std::size_t> order(ids.size());
    // Sorts indices rather than the points, so that one permutation reorders points and ids
    // together.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
    std::vector<cv::Point2f> corners;
    std::vector<int> sorted;
    for (std::size_t k : order) {
        const cv::Point2f p = found[k];
        // An interpolated corner can fall just past the border: in an image 640 px wide, x = 640.3
        // becomes 639.
        corners.emplace_back(std::clamp(p.x, 0.0f, static_cast<float>(grey.cols - 1)),
                             std::clamp(p.y, 0.0f, static_cast<float>(grey.rows - 1)));
        sorted.push_back(ids[k]);
    }
    CornerOptions refine = options.corners;
    const int cols = layout.squares.width - 1;
    // The window stays within the markers' margin round each corner: a marker in it breaks the
    // corner's point symmetry (each marker differs), which the refinement and its quality read.
    const double margin = 0.5 * (layout.squareLength - layout.markerLength) / layout.squareLength;
    // A positive window from the caller is kept. Otherwise the window spans 95 % of the margin on
    // both sides of the corner: a margin of 0.125 asks for 0.2375 of the spacing, 14.25 px at 60
    // px, before rounding.
    if (refine.win <= 0)
        refine.win = windowForSpacing(shortestSpacing(corners, sorted, cols), grey.size(),
                                      0.95 * 2 * margin);
    std::vector<CornerFit> fits;
    if (!refineCorners(grey, corners, refine, &fits)) return true;
    // Handed over only after the refinement succeeded, in the same order as the corners recorded
    // next.
    detection->ids = std::move(sorted);
    keepRefinedBoard(std::move(corners), std::move(fits), refine.win, detection);
    return true;
}

}  // namespace tqcv::detail

namespace tqcv {

std::string charucoLayoutFault(const CharucoLayout& layout) {
    const cv::Size s = layout.squares;
    if (s.width < 3 || s.height < 3 || (s.width - 1) * (s.height - 1) < kMinCharucoCorners ||
        s.width > 1000 || s.height > 1000)
        return "charuco: expected 3 to 1000 squares a side and at least " +
               std::to_string(kMinCharucoCorners) + " inner corners, got " +
               std::to_string(s.width) + "x" + std::to_string(s.height) + " squares";
    // The negated comparisons also refuse NaN, and an infinite marker fails against the finite
    // square.
    if (!(layout.squareLength > 0) || !std::isfinite(layout.squareLength) ||
        !(layout.markerLength > 0) || !(layout.markerLength < layout.squareLength))
        return "charuco: the marker must be above 0 and smaller than its square, got square " +
               std::to_string(layout.squareLength) + " and marker " +
               std::to_string(layout.markerLength);
    const detail::DictionaryName* d = detail::dictionaryNamed(layout.dictionary);
    if (!d) {
        std::string known;
        for (const detail::DictionaryName& k : detail::kDictionaries)
            known += std::string(known.empty() ? "" : ", ") + k.name;
        return "charuco: unknown dictionary '" + layout.dictionary + "' (known: " + known + ")";
    }
    // Markers sit on the white squares, half of the board rounded down: 5x7 squares take 35 / 2 =
    // 17. The dictionary stores one marker per row of bytesList.
    const int markers = s.width * s.height / 2;
    const int have = cv::aruco::getPredefinedDictionary(d->id)->bytesList.rows;
    if (markers > have)
        return "charuco: the board's " + std::to_string(markers) + " white squares need " +
               std::to_string(markers) + " markers, and " + layout.dictionary + " has " +
               std::to_string(have);
    return {};
}

}  // namespace tqcv
