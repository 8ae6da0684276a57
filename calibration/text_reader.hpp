// What the parsers of structured text share: a reader that moves forward through the text and
// keeps the first failure, and the helpers that make and check tree nodes.
#ifndef TQCV_CALIBRATION_TEXT_READER_HPP
#define TQCV_CALIBRATION_TEXT_READER_HPP

#include <string>
#include <string_view>

#include "calibration/text_tree.hpp"

namespace tqcv {
namespace detail {

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    char peek(std::size_t ahead = 0) const {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }
    void next(std::size_t n = 1) {
        for (std::size_t k = 0; k < n && m_at < m_text.size(); ++k) {
            if (m_text[m_at] == '\n') {
                ++m_line;
                m_lineStart = m_at + 1;
            }
            ++m_at;
        }
    }
    bool startsWith(std::string_view s) const { return m_text.substr(m_at, s.size()) == s; }
    int line() const { return m_line; }
    int column() const { return static_cast<int>(m_at - m_lineStart); }
    std::size_t at() const { return m_at; }

    bool fail(const std::string& why) {
        if (m_error.empty()) m_error = "line " + std::to_string(m_line) + ": " + why;
        return false;
    }
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // Nesting: enter() before a map or sequence, leave() after it.
    bool enter() {
        if (++m_depth > kMaxTreeDepth)
            return fail("nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
        return true;
    }
    void leave() { --m_depth; }

private:
    std::string_view m_text;
    std::size_t m_at = 0, m_lineStart = 0;
    int m_line = 1;
    int m_depth = 0;
    std::string m_error;
};

TextNode scalarNode(std::string text, bool quoted, int line);

// What a message shows of the file's own text: at most 40 bytes, cut between characters.
std::string excerpt(const std::string& text);

// A member at the end of a map; keysDistinct checks the map once it is whole.
void addMember(TextNode& map, std::string key, TextNode value);
bool keysDistinct(Reader& r, const TextNode& map);

// A double-quoted string's escapes, as YAML and JSON write them; the reader is at the quote.
bool doubleQuoted(Reader& r, std::string& out);

void appendUtf8(std::string& out, unsigned code);

// Runs a parser (a class with document(TextNode*) and error()) over the text.
template <class Parser>
bool runParser(std::string_view text, TextNode* root, std::string* error) {
    Parser parser(text);
    if (parser.document(root)) return true;
    if (error) *error = parser.error();
    return false;
}

// The three forms, each on text that passed the byte checks.
bool parseYaml(std::string_view text, TextNode* root, std::string* error);
bool parseXml(std::string_view text, TextNode* root, std::string* error);
bool parseJson(std::string_view text, TextNode* root, std::string* error);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CALIBRATION_TEXT_READER_HPP
