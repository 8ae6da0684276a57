// Structured text as a tree: the YAML, XML and JSON forms that cv::FileStorage writes, parsed
// within fixed limits of size and nesting so that no text can crash or stall the reader.
#ifndef TQCV_CALIBRATION_TEXT_TREE_HPP
#define TQCV_CALIBRATION_TEXT_TREE_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tqcv {
namespace detail {

/// The longest text parsed, in bytes.
constexpr std::size_t kMaxTreeTextBytes = 64u << 20;
/// The deepest nesting of maps and sequences parsed.
constexpr int kMaxTreeDepth = 64;

/// One value of a structured text: a scalar, a map of named values or a sequence.
struct TextNode {
    enum class Kind { Scalar, Map, Sequence };
    Kind kind = Kind::Scalar;
    std::string text;  ///< a scalar's text, quotes and escapes removed
    bool quoted = false;
    int line = 1;  ///< where the value starts, for messages
    std::vector<std::pair<std::string, TextNode>> members;  ///< a map's, in text order
    std::vector<TextNode> items;                            ///< a sequence's
};

/// The length of the UTF-8 character that starts at byte i of the text (1 for ASCII), or 0
/// where no well-formed one does (a stray continuation byte, a cut or overlong sequence, a
/// surrogate, a code point above U+10FFFF): the rule by which text is taken as UTF-8.
std::size_t utf8Length(std::string_view text, std::size_t i);

/// Parses the text as YAML (OpenCV's "%YAML:1.0" form and plain YAML of maps, sequences and
/// scalars), XML (OpenCV's <opencv_storage>) or JSON, told apart by the first character. False
/// with `*error` ("line 7: ...") for text that is not UTF-8, holds control characters other
/// than tab and line ends, is longer or nests deeper than the limits above, or does not parse.
/// Every parser moves forward through the text, so the time taken is linear in its length.
bool parseStructuredText(std::string_view text, TextNode* root, std::string* error);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CALIBRATION_TEXT_TREE_HPP
