// Circle grids: the boards' points, each circle's centre measured from its blob with the
// library's blob analysis, the perspective bias of a circle's centroid and the circles' size
// from their areas.
#include "calibration/circle_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace {

// Points on a circle's rim that make the polygon its image's centroid is taken of: at 64 the
// polygon's centroid is within 1e-4 px of the ellipse's for circles of up to 100 px.
constexpr int kRimPoints = 64;
// The blob grown by this many pixels takes its whole blurred edge for the weighted centroid.
constexpr int kEdgeGrowth = 2;

// The blobs of a binary window, deleted with the list.
struct Blobs {
    Blob_vector list;
    ~Blobs() {
        for (CBlob* b : list) delete b;
    }
};

// The blob of `binary` (255 on the circle) round `at`: of the blobs whose box holds it, the one
// whose box centre is nearest; null when there is none or it touches the window's edge, where it
// would be cut.
CBlob* blobAt(Blobs& blobs, cv::Mat& binary, cv::Point at) {
    IplImage ipl = cvIplImage(binary);
    if (!labelComponents(&ipl, nullptr, 0, LabelOptions(), blobs.list)) return nullptr;
    CBlob* best = nullptr;
    double nearest = std::numeric_limits<double>::infinity();
    for (CBlob* b : blobs.list) {
        const CvRect box = b->GetBoundingBox();
        if (at.x < box.x || at.y < box.y || at.x >= box.x + box.width || at.y >= box.y + box.height)
            continue;
        const double d =
            std::hypot(box.x + 0.5 * box.width - at.x, box.y + 0.5 * box.height - at.y);
        if (d < nearest) best = b, nearest = d;
    }
    if (!best) return nullptr;
    const CvRect box = best->GetBoundingBox();
    const bool cut = box.x == 0 || box.y == 0 || box.x + box.width >= binary.cols ||
                     box.y + box.height >= binary.rows;
    return cut ? nullptr : best;
}

// The centre of the circle near `start` and its area; false when its blob cannot be told.
bool measureCircle(const cv::Mat& grey, cv::Point2f start, double reach, CircleCentre how,
                   cv::Point2f* centre, double* area) {
    const cv::Rect window = cv::Rect(cvRound(start.x - reach), cvRound(start.y - reach),
                                     2 * cvRound(reach) + 1, 2 * cvRound(reach) + 1) &
                            cv::Rect(0, 0, grey.cols, grey.rows);
    if (window.width < 5 || window.height < 5) return false;
    const cv::Mat patch = grey(window);
    double low = 0, high = 0;
    cv::minMaxLoc(patch, &low, &high);
    const double mid = 0.5 * (low + high);
    cv::Mat binary = patch < mid;  // 255 on the dark disc
    // The paper's level: the mean of the pixels above the mid-level, steadier than the maximum.
    const double paper = cv::mean(patch, ~binary)[0];
    const cv::Point at(cvRound(start.x) - window.x, cvRound(start.y) - window.y);
    Blobs core;
    CBlob* blob = blobAt(core, binary, at);
    if (!blob) return false;
    cv::Mat ones(patch.size(), CV_8U, cv::Scalar(1));
    IplImage onesIpl = cvIplImage(ones);
    *area = CBlobGetGreyCount(&onesIpl)(*blob);
    cv::Point2d c;
    if (how == CircleCentre::Pixels) {
        c = {CBlobGetWeightedCentroidX(&onesIpl)(*blob),
             CBlobGetWeightedCentroidY(&onesIpl)(*blob)};
    } else {
        // The darkness of each pixel against the paper, over the blob grown to hold its edge
        // (the blob alone: grown with the others, it could run into a neighbour).
        cv::Mat darkness;
        cv::Mat(paper - cv::Mat_<double>(patch)).convertTo(darkness, CV_8U);  // saturates at 0
        cv::Mat own = cv::Mat::zeros(patch.size(), CV_8U), grown;
        IplImage ownIpl = cvIplImage(own);
        blob->FillBlob(&ownIpl, cvScalar(255));
        cv::dilate(own, grown,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                             cv::Size(2 * kEdgeGrowth + 1, 2 * kEdgeGrowth + 1)));
        Blobs edge;
        CBlob* whole = blobAt(edge, grown, at);
        if (!whole) return false;
        IplImage darkIpl = cvIplImage(darkness);
        c = {CBlobGetWeightedCentroidX(&darkIpl)(*whole),
             CBlobGetWeightedCentroidY(&darkIpl)(*whole)};
    }
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    *centre = cv::Point2f(static_cast<float>(c.x + window.x), static_cast<float>(c.y + window.y));
    return true;
}

// Three quarters of the distance from each centre to its nearest neighbour: a window of that
// reach round a circle holds it whole, however slanted the board (a circle is narrower than the
// grid's spacing in every direction, and its image narrowest along the shortest spacing), and
// neighbours in it are blobs of their own.
std::vector<double> reaches(const std::vector<cv::Point2f>& centres) {
    std::vector<double> out(centres.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < centres.size(); ++i)
        for (std::size_t j = 0; j < centres.size(); ++j)
            if (i != j) out[i] = std::min(out[i], 0.75 * cv::norm(centres[i] - centres[j]));
    return out;
}

// The area magnification of the board-to-image map at a board point: the image of a small
// square round it over the square's area.
double magnification(const CameraCalibration& c, const cv::Point3f& p, const cv::Vec3d& r,
                     const cv::Vec3d& t) {
    const float h = static_cast<float>(0.01 * c.square);
    const std::vector<cv::Point3f> square = {p, p + cv::Point3f(h, 0, 0), p + cv::Point3f(0, h, 0)};
    std::vector<cv::Point2f> image;
    projectBoard(c, square, r, t, &image);
    const cv::Point2f a = image[1] - image[0], b = image[2] - image[0];
    return std::fabs(double(a.x) * b.y - double(a.y) * b.x) / (double(h) * h);
}

}  // namespace

const char* boardKindName(BoardKind kind) {
    switch (kind) {
        case BoardKind::Circles:
            return "circles";
        case BoardKind::AsymmetricCircles:
            return "acircles";
        case BoardKind::Charuco:
            return "charuco";
        default:
            return "chessboard";
    }
}

std::vector<cv::Point3f> boardPoints(cv::Size pattern, double square, BoardKind kind) {
    if (kind != BoardKind::AsymmetricCircles) return boardPoints(pattern, square);
    std::vector<cv::Point3f> points;
    for (int j = 0; j < pattern.height; ++j)
        for (int i = 0; i < pattern.width; ++i)
            points.emplace_back(static_cast<float>((2 * i + j % 2) * square),
                                static_cast<float>(j * square), 0.0f);
    return points;
}

bool estimateCircleDiameter(const CameraCalibration& c,
                            const std::vector<std::vector<double>>& areas, double* diameter,
                            std::string* error) {
    const auto refuse = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!diameter) return refuse("no diameter to fill");
    if (areas.size() != c.rotations.size())
        return refuse("expected the areas of " + std::to_string(c.rotations.size()) +
                      " views (the calibration's), got " + std::to_string(areas.size()));
    const std::vector<cv::Point3f> board = boardPoints(c.pattern, c.square, c.kind);
    std::vector<double> estimates;
    for (std::size_t v = 0; v < areas.size(); ++v) {
        if (areas[v].size() != board.size())
            return refuse("view " + std::to_string(v) + ": " + std::to_string(areas[v].size()) +
                          " areas for " + std::to_string(board.size()) + " circles");
        for (std::size_t i = 0; i < board.size(); ++i) {
            const double scale = magnification(c, board[i], c.rotations[v], c.translations[v]);
            if (areas[v][i] > 0 && scale > 0)
                estimates.push_back(2 * std::sqrt(areas[v][i] / (CV_PI * scale)));
        }
    }
    if (estimates.empty()) return refuse("no circle has a positive area");
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    *diameter = estimates[estimates.size() / 2];
    return true;
}

namespace detail {

bool detectCircleGrid(const cv::Mat& grey, const BoardOptions& options, BoardDetection* detection) {
    // OpenCV's default blob detector takes no blob above 5000 px, and circles of a board filling
    // the view are larger; no circle is larger than the image's share of one circle, while the
    // background round a board's paper, darker than the paper, is (taken, it spoils the grid).
    cv::SimpleBlobDetector::Params params;
    params.maxArea =
        std::max(params.maxArea, static_cast<float>(double(grey.total()) / options.pattern.area()));
    const int flags = options.kind == BoardKind::AsymmetricCircles ? cv::CALIB_CB_ASYMMETRIC_GRID
                                                                   : cv::CALIB_CB_SYMMETRIC_GRID;
    std::vector<cv::Point2f> centres;
    if (!cv::findCirclesGrid(grey, options.pattern, centres, flags,
                             cv::SimpleBlobDetector::create(params)) ||
        centres.size() != static_cast<std::size_t>(options.pattern.area()))
        return false;
    const std::vector<double> reach = reaches(centres);
    detection->areas.assign(centres.size(), 0.0);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        cv::Point2f c;
        double area = 0;
        if (measureCircle(grey, centres[i], reach[i], options.circleCentre, &c, &area)) {
            centres[i] = c;
            detection->areas[i] = area;
        } else {
            ++detection->unrefined;
        }
    }
    detection->found = true;
    detection->corners = std::move(centres);
    return true;
}

std::vector<cv::Point2f> circleBiases(const CameraCalibration& c,
                                      const std::vector<cv::Point3f>& board, double diameter,
                                      const cv::Vec3d& rotation, const cv::Vec3d& translation) {
    std::vector<cv::Point3f> rims;
    rims.reserve(board.size() * kRimPoints);
    const double r = 0.5 * diameter;
    for (const cv::Point3f& p : board)
        for (int k = 0; k < kRimPoints; ++k) {
            const double a = 2 * CV_PI * k / kRimPoints;
            rims.emplace_back(static_cast<float>(p.x + r * std::cos(a)),
                              static_cast<float>(p.y + r * std::sin(a)), p.z);
        }
    std::vector<cv::Point2f> rimImages, centreImages;
    projectBoard(c, rims, rotation, translation, &rimImages);
    projectBoard(c, board, rotation, translation, &centreImages);
    std::vector<cv::Point2f> biases(board.size());
    for (std::size_t i = 0; i < board.size(); ++i) {
        // The centroid of the rim's polygon, about the centre's image for precision.
        const cv::Point2d o = centreImages[i];
        double twiceArea = 0, sx = 0, sy = 0;
        for (int k = 0; k < kRimPoints; ++k) {
            const cv::Point2d p = cv::Point2d(rimImages[i * kRimPoints + k]) - o;
            const cv::Point2d q = cv::Point2d(rimImages[i * kRimPoints + (k + 1) % kRimPoints]) - o;
            const double cross = p.x * q.y - q.x * p.y;
            twiceArea += cross;
            sx += (p.x + q.x) * cross;
            sy += (p.y + q.y) * cross;
        }
        if (std::fabs(twiceArea) > 0)
            biases[i] = cv::Point2f(static_cast<float>(sx / (3 * twiceArea)),
                                    static_cast<float>(sy / (3 * twiceArea)));
    }
    return biases;
}

std::vector<cv::Point2f> circleCentres(const CameraCalibration& c,
                                       const std::vector<cv::Point3f>& board,
                                       const std::vector<cv::Point2f>& centroids,
                                       const cv::Vec3d& rotation, const cv::Vec3d& translation) {
    CV_DbgAssert(centroids.size() == board.size());
    const std::vector<cv::Point2f> biases =
        circleBiases(c, board, c.circleDiameter, rotation, translation);
    std::vector<cv::Point2f> centres = centroids;
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] -= biases[i];
    return centres;
}

}  // namespace detail
}  // namespace tqcv
