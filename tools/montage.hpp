// tqcv target --montage: the locator's diagnostic montage made for a screen. The locator's own
// dump shows a pass's 13 working images at six times their size (3630 by 2178 pixels for the
// 121-pixel working image) with no word on what each is; this picture is the same montage
// scaled to 1500 pixels across, with a title naming the pass and a caption under every tile.
#ifndef TQCV_TOOLS_MONTAGE_HPP
#define TQCV_TOOLS_MONTAGE_HPP

#include <string>

#include <opencv2/core.hpp>

namespace tqcv::tool {

/// The montage's width on screen, in pixels.
constexpr int kMontageWidth = 1500;

/// The pass that a dump of `level` shows in a run of `levels` passes: "pass 1 of 2 (whole
/// patch)", "pass 2 of 2 (window round pass 1)" or "one pass".
std::string passName(int level, int levels);

/// The captioned screen montage of one dump file's picture (colour, 30 by 18 working widths).
/// Throws ToolError when the picture is not of that shape.
cv::Mat captionedMontage(const cv::Mat& dump, int level, int levels);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_MONTAGE_HPP
