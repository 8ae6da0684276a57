// Corner lists from CSV or JSON text, every fault named with its line.
#include "corner_file.hpp"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <tqcvtools/files.hpp>

#include "errors.hpp"
#include "numbers.hpp"

namespace tqcv::tool {

namespace {

// '\r' is in the set so that files with CRLF line ends read the same as those with LF.
std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Counts the newlines before the offset, starting from 1. An offset past the end, npos included,
// gives the last line instead of reading out of bounds.
int lineAt(const std::string& text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

// The offsets of the elements of the array that starts at `open`, found by a scan that follows
// brackets and skips strings; used only to name the line of an element that is not a corner.
std::vector<std::size_t> elementOffsets(const std::string& text, std::size_t open) {
    // For "[[1,2], 5]" with `open` at 0 the result is 1 and 8: the comma inside the inner pair is
    // seen at depth 2 and starts no new element.
    std::vector<std::size_t> offsets;
    int depth = 0;
    bool inString = false, expectElement = true;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Must come before the depth is updated below, so that an element's own opening bracket is
        // still seen at depth 1. Excluding ']' keeps an empty array from yielding an offset.
        if (depth == 1 && expectElement && c != ']') {
            offsets.push_back(i);
            expectElement = false;
        }
        if (c == '"') inString = true;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            // The bracket that closes the array itself ends the scan, so whatever follows it in an
            // enclosing object is ignored.
            if (--depth == 0) break;
        }
        if (c == ',' && depth == 1) expectElement = true;
    }
    return offsets;
}

// The type test comes first because get<double>() throws on a value such as a string.
bool finiteNumber(const nlohmann::json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// Coordinates come from the parsed document; the raw text is scanned a second time only because
// the parsed values carry no positions, and error messages need a line.
std::vector<cv::Point2f> parseJson(const std::string& text, const std::string& label) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's byte position counts from 1 while lineAt wants an offset from 0; a position
        // of 0 is kept as it is to avoid wrapping around.
        throw UsageError(label + " line " + std::to_string(lineAt(text, e.byte ? e.byte - 1 : 0)) +
                         ": not valid JSON");
    }
    const nlohmann::json* list = &document;
    std::size_t open = text.find_first_not_of(" \t\r\n");
    if (document.is_object()) {
        const auto found = document.find("corners");
        if (found == document.end() || !found->is_array())
            throw UsageError(label +
                             ": a JSON object needs a \"corners\" array; give an array of [x, y] "
                             "pairs or of {\"x\": ..., \"y\": ...} objects");
        list = &*found;
        // The array after the key: the only "corners" member at the top level.
        const std::size_t key = text.find("\"corners\"");
        open = key == std::string::npos ? open : text.find('[', key);
    }
    if (!list->is_array()) throw UsageError(label + ": expected an array of corners");
    const std::vector<std::size_t> offsets = elementOffsets(text, open);
    std::vector<cv::Point2f> corners;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const nlohmann::json& e = (*list)[i];
        double x = 0, y = 0;
        bool ok = false;
        // An array must hold exactly two numbers, while an object may carry further members beside
        // x and y. The contains() tests must precede e["x"], since operator[] on a const json
        // value is undefined for a missing key.
        if (e.is_array() && e.size() == 2 && finiteNumber(e[0]) && finiteNumber(e[1])) {
            x = e[0].get<double>();
            y = e[1].get<double>();
            ok = true;
        } else if (e.is_object() && e.contains("x") && e.contains("y") && finiteNumber(e["x"]) &&
                   finiteNumber(e["y"])) {
            x = e["x"].get<double>();
            y = e["y"].get<double>();
            ok = true;
        }
        if (!ok) {
            // Falls back to the line where the array starts when the scan found fewer elements
            // than the parser. The corner number in the message counts from 0, the line from 1.
            const int line = i < offsets.size() ? lineAt(text, offsets[i]) : lineAt(text, open);
            throw UsageError(label + " line " + std::to_string(line) + ": corner " +
                             std::to_string(i) +
                             " is not [x, y] or {\"x\": x, \"y\": y} with finite numbers");
        }
        corners.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    // Catches "[]" and an empty "corners" array, so a caller gets at least one corner or an
    // exception.
    if (corners.empty()) throw UsageError(label + ": the corner list is empty");
    return corners;
}

bool parsePair(const std::string& line, cv::Point2f& corner) {
    // Splitting at the first comma is enough to refuse three columns: "1,2,3" leaves "2,3" for y,
    // which is not one whole number.
    const std::size_t comma = line.find(',');
    double x = 0, y = 0;
    // The finite test is needed because parseDouble accepts "nan" and "inf". On failure `corner`
    // is left untouched.
    if (comma == std::string::npos || !parseDouble(trimmed(line.substr(0, comma)), x) ||
        !parseDouble(trimmed(line.substr(comma + 1)), y) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    corner = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    return true;
}

// A header names the columns: no field of it reads as a number, finite or not ("x,y" does, but
// "nan,5" is a corner that is not finite).
bool isHeader(const std::string& line) {
    std::istringstream fields(line);
    double value = 0;
    for (std::string field; std::getline(fields, field, ',');)
        if (parseDouble(trimmed(field), value)) return false;
    // A line that starts like a number is taken for a damaged corner, so "12px,abc" is reported
    // instead of being skipped as a header, though neither field parses.
    return !line.empty() && !std::isdigit(static_cast<unsigned char>(line[0])) && line[0] != '-' &&
           line[0] != '+' && line[0] != '.';
}

std::vector<cv::Point2f> parseCsv(const std::string& text, const std::string& label) {
    std::vector<cv::Point2f> corners;
    std::istringstream in(text);
    bool first = true;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank lines are counted before they are skipped, so the number in a message matches the
        // one an editor shows.
        ++number;
        line = trimmed(line);
        if (line.empty()) continue;
        cv::Point2f corner;
        if (parsePair(line, corner)) {
            corners.push_back(corner);
        } else if (!first || !isHeader(line)) {
            throw UsageError(label + " line " + std::to_string(number) +
                             ": expected x,y (two finite numbers), found '" + line + "'");
        }
        // Blank lines do not get this far, so a header may follow them.
        first = false;
    }
    // A file holding nothing but a header, or nothing at all, ends here.
    if (corners.empty()) throw UsageError(label + ": the corner list is empty");
    return corners;
}

}  // namespace

// The format is chosen by the first character that is not blank, not by a file name: '[' or '{'
// means JSON, anything else CSV. Empty text goes to parseCsv, which reports the empty list.
std::vector<cv::Point2f> parseCornerList(const std::string& file, const std::string& label) {
    // Editors on some systems start UTF-8 text with a byte order mark; it is not the header.
    const bool bom = file.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // Removing the mark leaves line numbers unchanged, as it holds no newline. Left in place, it
    // would hide an opening bracket from the test below and spoil the first number of a CSV list.
    const std::string text = bom ? file.substr(3) : file;
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && (text[start] == '[' || text[start] == '{'))
        return parseJson(text, label);
    return parseCsv(text, label);
}

std::vector<cv::Point2f> readCornerFile(const std::string& path, const std::string& option) {
    // The label, the option and the quoted path, is passed on to the parsers so that each message
    // names its source.
    const std::string label = option + " " + inQuotes(path);
    const std::string reason = tqcv::unreadableReason(path);
    if (!reason.empty()) throw ToolError("cannot read " + label + ": " + reason);
    // Binary mode hands over the bytes unchanged; the parsers deal with '\r' themselves.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An open that failed is reported here. An empty file passes and is refused by the parser as
    // an empty list.
    if (!in && !in.eof()) throw ToolError("cannot read " + label);
    return parseCornerList(text.str(), label);
}

}  // namespace tqcv::tool
