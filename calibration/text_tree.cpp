// Structured text as a tree: the check of the bytes, the helpers the parsers share, and the
// choice of parser by the text's first character.
#include "calibration/text_tree.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "calibration/text_reader.hpp"

namespace tqcv {
namespace detail {
namespace {

int lineOf(std::string_view text, std::size_t offset) {
    return 1 +
           static_cast<int>(std::count(
               text.begin(),
               text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

std::string byteText(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", c);
    return text;
}

}  // namespace

// Gives the byte length of the character at i, or 0 if it is not valid UTF-8. i must be below
// text.size(), as text[i] is read without a check.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    // The length of the sequence and the smallest code point it may carry.
    std::size_t length = 0;
    // A continuation byte (0x80 to 0xbf) or one from 0xf8 up matches no branch below and leaves
    // length at 0, which makes the sequence invalid.
    unsigned least = 0, code = 0;
    if ((c & 0xe0) == 0xc0)
        length = 2, least = 0x80, code = c & 0x1fu;
    else if ((c & 0xf0) == 0xe0)
        length = 3, least = 0x800, code = c & 0x0fu;
    else if ((c & 0xf8) == 0xf0)
        length = 4, least = 0x10000, code = c & 0x07u;
    // This bound has to come before the loop, which reads up to text[i + length - 1].
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        valid = (d & 0xc0) == 0x80;
        // For the bytes e2 82 ac, code goes from 2 to 0x82 to 0x20ac, which is at least 0x800, so
        // the length is 3.
        code = (code << 6) | (d & 0x3fu);
    }
    // least refuses overlong forms: c0 80 decodes to 0, below 0x80. Surrogates and values such as
    // f4 90 80 80, which is 0x110000, are refused too.
    valid = valid && code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return valid ? length : 0;
}

namespace {

// Empty when the text is UTF-8 without control characters other than tab, line feed and
// carriage return.
std::string textProblem(std::string_view text) {
    if (text.size() > kMaxTreeTextBytes)
        return "larger than " + std::to_string(kMaxTreeTextBytes >> 20) + " MiB";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Zero bytes are refused here as well, so a '\0' from Reader::peek() can only mean the end
        // of the text to the parsers that run afterwards.
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
                return "line " + std::to_string(lineOf(text, i)) + ": control character " +
                       byteText(c) + " in the text";
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        const bool valid = length > 0;
        if (!valid)
            return "line " + std::to_string(lineOf(text, i)) + ": byte " + byteText(c) +
                   " is not UTF-8 text";
        i += length;
    }
    return {};
}

}  // namespace

// Does not check code: callers must have excluded surrogates and values above 0x10ffff. As an
// example, 0xe9 becomes c3 a9, from 0xc0 | 3 and 0x80 | 0x29.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

TextNode scalarNode(std::string text, bool quoted, int line) {
    TextNode n;
    n.kind = TextNode::Kind::Scalar;
    n.text = std::move(text);
    n.quoted = quoted;
    n.line = line;
    return n;
}

std::string excerpt(const std::string& text) {
    // Beyond this test text[40] exists. The loop below backs up while that byte continues a
    // character: one that fills bytes 39 to 41 is left out whole and end becomes 39. The dots come
    // on top of the 40 bytes.
    if (text.size() <= 40) return text;
    std::size_t end = 40;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

void addMember(TextNode& map, std::string key, TextNode value) {
    // Members keep the order of the text, and a repeated key is stored without complaint until
    // keysDistinct runs.
    map.members.emplace_back(std::move(key), std::move(value));
}

// A map's keys differ (checked once the map is whole, in n log n).
bool keysDistinct(Reader& r, const TextNode& map) {
    // The views point into the map's own keys, so sorting them copies no strings and leaves the
    // members in order. Sorting puts equal keys side by side: b, a, b becomes a, b, b, and
    // adjacent_find stops at the first b.
    std::vector<std::string_view> keys;
    keys.reserve(map.members.size());
    for (const auto& m : map.members) keys.push_back(m.first);
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice == keys.end()) return true;
    return r.fail("the key '" + excerpt(std::string(*twice)) + "' appears twice");
}

// Appends to out without clearing it. On success the reader stands just past the closing quote; on
// failure out may hold the part read so far.
bool doubleQuoted(Reader& r, std::string& out) {
    r.next();
    while (!r.failed()) {
        const char c = r.peek();
        // Tested before next(), so the line feed is not yet counted and the message names the line
        // the string is on.
        if (r.atEnd() || c == '\n') return r.fail("a quoted string is not closed on its line");
        r.next();
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // The character after a backslash is consumed with it, so \" cannot close the string. At
        // the end of the text e is '\0', which falls to the default case.
        const char e = r.peek();
        r.next();
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\'':  // cv::FileStorage's JSON writer escapes single quotes
                out += '\'';
                break;
            case '/':
                out += '/';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case '0':
                // std::string keeps its length apart, so a zero byte does not cut off what follows
                // it.
                out += '\0';
                break;
            case 'u': {
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = r.peek();
                    // h | 0x20 folds upper case to lower: 'C' becomes 'c', giving 2 + 10 = 12. At
                    // the end of the text h is '\0', no hexadecimal digit.
                    const int digit = std::isxdigit(static_cast<unsigned char>(h))
                                          ? (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10)
                                          : -1;
                    if (digit < 0) return r.fail("\\u needs four hexadecimal digits");
                    code = code * 16 + static_cast<unsigned>(digit);
                    r.next();
                }
                if (code >= 0xd800 && code <= 0xdfff)
                    return r.fail("a \\u escape of half a surrogate pair");
                appendUtf8(out, code);
                break;
            }
            default:
                return r.fail(std::string("unknown escape \\") + e);
        }
    }
    return false;
}

// The bytes are checked before *root is touched, so a failure there leaves it unchanged. A null
// error is allowed, a null root is not.
bool parseStructuredText(std::string_view text, TextNode* root, std::string* error) {
    const std::string problem = textProblem(text);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    // A byte order mark is valid UTF-8 and passes the check above; left in place, it would be
    // taken for the first character and hide a '<' or '{'.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const char start = first == std::string_view::npos ? '\0' : text[first];
    *root = TextNode();
    if (start == '<') return parseXml(text, root, error);
    // The search for %YAML covers the whole text. Blank text has start '\0' and goes to the YAML
    // parser, like whatever else begins with neither '<' nor '{'.
    if (start == '{' && text.find("%YAML") == std::string_view::npos)
        return parseJson(text, root, error);
    return parseYaml(text, root, error);
}

}  // namespace detail
}  // namespace tqcv
