// The blob overlay picture: every blob filled in its own colour over the grey image.
#ifndef TQCV_TOOL_OVERLAY_HPP
#define TQCV_TOOL_OVERLAY_HPP

#include <string>
#include <tqcvtools/blob.hpp>

namespace tqcv_tool {

/// Writes the grey image in colour with each blob of the set blended in a colour of its own
/// and its index in the set written beside it. False when the file cannot be written.
bool writeOverlay(const std::string& path, IplImage* grey, CBlobResult& blobs);

}  // namespace tqcv_tool

#endif  // TQCV_TOOL_OVERLAY_HPP
