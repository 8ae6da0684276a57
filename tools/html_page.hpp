// The frame of the tool's HTML reports: one self-contained file (style, scripts and pictures
// inside it, nothing fetched), with its data in JSON script elements that the page's script
// reads when it needs them.
#ifndef TQCV_TOOLS_HTML_PAGE_HPP
#define TQCV_TOOLS_HTML_PAGE_HPP

#include <string>

#include <opencv2/core.hpp>

namespace tqcv::tool {

/// The page up to the end of its static body: doctype, title, the report style and `body`
/// (HTML written by the caller, which must escape any text it takes from input).
std::string htmlPageStart(const std::string& title, const std::string& body);

/// The end of the page: the report's script after the common helpers, then the closing tags.
std::string htmlPageEnd(const char* script);

/// A `<script type="application/json">` element holding the JSON text, with the given id (may
/// be empty) and class. Every '<' in the text is written as \u003c, so that no name or value
/// can end the element early.
std::string jsonScriptElement(const std::string& id, const std::string& cssClass,
                              const std::string& json);

/// JSON text with every '<' written as \u003c: the same value, safe inside a script element.
std::string scriptSafeJson(const std::string& json);

/// The text with &, <, >, " and ' written as HTML character references.
std::string htmlEscape(const std::string& text);

/// The picture as a "data:image/png;base64,..." URL, for a JSON string the page draws. Colour
/// pictures are BGR as OpenCV holds them.
std::string pngDataUrl(const cv::Mat& picture);
/// The same as a JPEG of the given quality, for photographs shown under drawings.
std::string jpegDataUrl(const cv::Mat& picture, int quality);

/// The picture of blob labels the reports hand to their script: each pixel's red, green and
/// blue bytes hold label >> 16, label >> 8 and label (0 where no blob is), as an RGB PNG.
cv::Mat labelColours(const cv::Mat& labels32);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_HTML_PAGE_HPP
