// The blob overlay picture: every blob filled in its own colour over the grey image.
#ifndef TQCV_TOOLS_OVERLAY_HPP
#define TQCV_TOOLS_OVERLAY_HPP

#include <string>

#include <tqcvtools/blob.hpp>

namespace tqcv::tool {

/// Writes the grey image as a colour PNG with each blob of the set blended in a colour of its
/// own and its index in the set written beside it. The file is put in place whole (see
/// OutputStream). Throws ToolError naming the file when it cannot be written.
void writeOverlay(const std::string& path, IplImage* grey, CBlobResult& blobs);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_OVERLAY_HPP
