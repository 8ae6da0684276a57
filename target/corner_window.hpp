// Where the locator cuts its search window around a corner, for the corner refinements (the rule
// of which windows fit an image is public: tqcv::cornerWindowUsable).
#ifndef TQCV_TARGET_CORNER_WINDOW_HPP
#define TQCV_TARGET_CORNER_WINDOW_HPP

#include <algorithm>

#include <opencv2/core/types_c.h>

#include <tqcvtools/corners.hpp>

namespace tqcv {
namespace detail {

/// The window is this many times the refinement's window side.
constexpr int kCornerWindowFactor = 5;

/// A square window of odd side inside the image.
struct CornerWindow {
    int x0 = 0;
    int y0 = 0;
    int side = 0;
};

/// The locator's window around a corner: side kCornerWindowFactor * win, made odd and no larger
/// than the image, centred on the corner and shifted inside the image where the corner lies
/// near a border. Needs a usable window and a finite corner.
inline CornerWindow cornerWindow(CvSize image, CvPoint2D32f corner, int win) {
    const long long wanted = static_cast<long long>(kCornerWindowFactor) * win;
    int side = static_cast<int>(std::min<long long>({wanted, image.width, image.height}));
    if (side % 2 == 0) --side;
    const int half = side / 2;
    CornerWindow w;
    w.side = side;
    w.x0 = static_cast<int>(std::clamp(double(corner.x) - half, 0.0, double(image.width - side)));
    w.y0 = static_cast<int>(std::clamp(double(corner.y) - half, 0.0, double(image.height - side)));
    return w;
}

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_TARGET_CORNER_WINDOW_HPP
