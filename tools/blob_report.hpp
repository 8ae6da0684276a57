// The library's plain-text blob report as bytes, so that the tool can write it through its own
// checked, atomic output instead of the library's unchecked one.
#ifndef TQCV_TOOLS_BLOB_REPORT_HPP
#define TQCV_TOOLS_BLOB_REPORT_HPP

#include <string>

#include <tqcvtools/blob.hpp>

namespace tqcv::tool {

/// The bytes that CBlobResult::PrintBlobs writes for the set. PrintBlobs writes to a file it
/// names and reports nothing, so it is pointed at a file in a private scratch folder, and the
/// file is read back and checked: one line per blob.
/// Throws ToolError when the report could not be made.
std::string blobReport(const CBlobResult& blobs);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_BLOB_REPORT_HPP
