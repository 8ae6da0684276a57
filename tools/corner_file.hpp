// Corner lists read from files: CSV with "x,y" per line, or JSON.
#ifndef TQCV_TOOLS_CORNER_FILE_HPP
#define TQCV_TOOLS_CORNER_FILE_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tqcv::tool {

/// Parses a corner list. JSON when the first character that is not blank is '[' or '{': an
/// array of [x, y] pairs or of objects with "x" and "y", or an object whose "corners" member is
/// such an array (as `tqcv corners --json` writes for one image). Otherwise CSV: one "x,y" per
/// line, blanks around the numbers allowed, empty lines skipped, and a first line that is not two
/// numbers taken as a header. Throws UsageError naming `label` and the line of the first fault;
/// numbers must be finite and the list must not be empty.
std::vector<cv::Point2f> parseCornerList(const std::string& text, const std::string& label);

/// Reads and parses the file. Throws ToolError when it cannot be read, UsageError when it is
/// malformed (see parseCornerList).
std::vector<cv::Point2f> readCornerFile(const std::string& path, const std::string& option);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_CORNER_FILE_HPP
