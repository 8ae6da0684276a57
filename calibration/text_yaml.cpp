// The YAML parser of structured text.
#include <string>
#include <string_view>

#include "calibration/text_reader.hpp"

namespace tqcv {
namespace detail {
namespace {

// The block and flow forms of YAML that cv::FileStorage writes and that people write by hand:
// maps, sequences, plain and quoted scalars, !!tags (kept out of the values). Not read:
// anchors and aliases, block scalars (| and >), complex keys, several documents.
class YamlParser {
public:
    explicit YamlParser(std::string_view text) : r(text) {}

    bool document(TextNode* root) {
        skipBlankLines();
        bool directive = false;
        while (!r.failed() && r.column() == 0 && r.peek() == '%') {
            if (directive) return r.fail("more than one directive");
            if (!(r.startsWith("%YAML:") || r.startsWith("%YAML ")))
                return r.fail("the only directive read is %YAML");
            directive = true;
            skipRestOfLine(false);
            skipBlankLines();
        }
        const bool marker = documentMarker("---");
        if (marker) skipBlankLines();
        if (directive && !marker) return r.fail("a directive needs a '---' line after it");
        *root = block(-1);
        if (r.failed()) return false;
        skipBlankLines();
        if (documentMarker("...")) skipBlankLines();
        if (!r.atEnd())
            return r.fail(r.startsWith("---") ? "a second document" : "unexpected text");
        return true;
    }

    const std::string& error() const { return r.error(); }

private:
    Reader r;

    static bool isSpace(char c) { return c == ' ' || c == '\t'; }
    bool atLineEnd() const { return r.atEnd() || r.peek() == '\n' || r.peek() == '\r'; }

    // "---" or "..." at the start of a line ends the document's content.
    bool atDocumentMarker() const {
        if (r.column() != 0 || !(r.startsWith("---") || r.startsWith("..."))) return false;
        const char after = r.peek(3);
        return after == '\0' || after == '\n' || after == '\r' || isSpace(after);
    }

    // A document marker alone on its line (a comment may follow).
    bool documentMarker(const char* marker) {
        if (r.column() != 0 || !r.startsWith(marker)) return false;
        const char after = r.peek(3);
        if (!(after == '\0' || after == '\n' || after == '\r' || isSpace(after))) return false;
        r.next(3);
        skipRestOfLine(true);
        return true;
    }

    // To the next line; only spaces and a comment may be left on this one when `strict`.
    void skipRestOfLine(bool strict) {
        while (!r.atEnd() && r.peek() != '\n') {
            if (strict && !isSpace(r.peek()) && r.peek() != '\r') {
                if (r.peek() != '#') {
                    r.fail("unexpected text after the value");
                    return;
                }
                strict = false;
            }
            r.next();
        }
        r.next();
    }

    void skipSpaces() {
        while (isSpace(r.peek())) r.next();
    }

    // Past empty and comment lines, to the first character of the next line with content.
    void skipBlankLines() {
        while (!r.atEnd() && !r.failed()) {
            if (r.column() != 0) {
                skipSpaces();
                if (atLineEnd() || r.peek() == '#') {
                    skipRestOfLine(false);
                    continue;
                }
                return;
            }
            std::size_t k = 0;
            while (r.peek(k) == ' ') ++k;
            const char c = r.peek(k);
            if (c == '\t') {
                r.next(k);
                r.fail("a tab in the indentation");
                return;
            }
            if (c == '\n' || c == '\r' || c == '#' || c == '\0') {
                skipRestOfLine(false);
                continue;
            }
            r.next(k);
            return;
        }
    }

    bool startsSequenceItem() const {
        if (r.peek() != '-') return false;
        const char after = r.peek(1);
        return after == '\0' || after == '\n' || after == '\r' || isSpace(after);
    }

    // Refuses what is not read, at the start of a value.
    bool refuseUnread() {
        switch (r.peek()) {
            case '&':
            case '*':
                return r.fail("anchors and aliases are not read");
            case '|':
            case '>':
                return r.fail("block scalars (| and >) are not read");
            case '?':
                return r.fail("complex keys (?) are not read");
            case '@':
            case '`':
                return r.fail(std::string("a value cannot start with ") + r.peek());
            default:
                return true;
        }
    }

    // A tag such as !!opencv-matrix: read and set aside (the values say what they are).
    void skipTag() {
        if (r.peek() != '!') return;
        while (!r.atEnd() && !isSpace(r.peek()) && !atLineEnd()) r.next();
        skipSpaces();
    }

    // A plain scalar on one line: up to the end of the line, a comment, or (for a key) ": ";
    // in flow context also up to , ] } and ": ".
    std::string plain(bool flow) {
        std::string text;
        while (!atLineEnd()) {
            const char c = r.peek();
            if (c == ':' && (isSpace(r.peek(1)) || r.peek(1) == '\n' || r.peek(1) == '\r' ||
                             r.peek(1) == '\0' ||
                             (flow && (r.peek(1) == ',' || r.peek(1) == '}' || r.peek(1) == ']'))))
                break;
            if (c == '#' && (text.empty() || isSpace(text.back()))) break;
            if (flow && (c == ',' || c == ']' || c == '}' || c == '[' || c == '{')) break;
            text += c;
            r.next();
        }
        while (!text.empty() && isSpace(text.back())) text.pop_back();
        return text;
    }

    bool singleQuoted(std::string& out) {
        r.next();
        while (!r.failed()) {
            if (atLineEnd()) return r.fail("a quoted string is not closed on its line");
            const char c = r.peek();
            r.next();
            if (c != '\'') {
                out += c;
            } else if (r.peek() == '\'') {
                out += '\'';
                r.next();
            } else {
                return true;
            }
        }
        return false;
    }

    // A scalar at the reader: quoted or plain.
    bool scalar(bool flow, TextNode& node) {
        const int line = r.line();
        std::string text;
        if (r.peek() == '"' || r.peek() == '\'') {
            if (!(r.peek() == '"' ? doubleQuoted(r, text) : singleQuoted(text))) return false;
            node = scalarNode(std::move(text), true, line);
            return true;
        }
        node = scalarNode(plain(flow), false, line);
        return true;
    }

    bool atKeySeparator() const {
        if (r.peek() != ':') return false;
        const char after = r.peek(1);
        return after == '\0' || after == '\n' || after == '\r' || isSpace(after);
    }

    // [ ... ] or { ... }, over as many lines as it takes.
    TextNode flow() {
        TextNode node;
        node.line = r.line();
        if (!r.enter()) return node;
        const bool sequence = r.peek() == '[';
        const char close = sequence ? ']' : '}';
        node.kind = sequence ? TextNode::Kind::Sequence : TextNode::Kind::Map;
        r.next();
        bool first = true;
        while (!r.failed()) {
            skipFlowSpace();
            if (r.atEnd()) {
                r.fail(std::string("a flow ") + (sequence ? "sequence" : "map") +
                       " is not closed with " + close);
                break;
            }
            if (r.peek() == close) {
                r.next();
                break;
            }
            if (!first) {
                if (r.peek() != ',') {
                    r.fail(std::string("expected ',' or '") + close + "'");
                    break;
                }
                r.next();
                skipFlowSpace();
                if (r.peek() == close) {  // a trailing comma
                    r.next();
                    break;
                }
            }
            first = false;
            if (sequence) {
                node.items.push_back(flowValue());
                continue;
            }
            TextNode key;
            if (!refuseUnread() || !scalar(true, key)) break;
            skipFlowSpace();
            if (r.peek() != ':') {
                r.fail("expected ':' after the key '" + excerpt(key.text) + "'");
                break;
            }
            r.next();
            TextNode value = flowValue();
            if (!r.failed()) addMember(node, std::move(key.text), std::move(value));
        }
        if (!sequence && !r.failed()) keysDistinct(r, node);
        r.leave();
        return node;
    }

    void skipFlowSpace() {
        while (!r.atEnd()) {
            const char c = r.peek();
            if (c == '#') {
                while (!r.atEnd() && r.peek() != '\n') r.next();
            } else if (isSpace(c) || c == '\n' || c == '\r') {
                r.next();
            } else {
                return;
            }
        }
    }

    TextNode flowValue() {
        skipFlowSpace();
        skipTag();
        skipFlowSpace();
        TextNode node;
        node.line = r.line();
        if (!refuseUnread()) return node;
        if (r.peek() == '[' || r.peek() == '{') return flow();
        scalar(true, node);
        return node;
    }

    // After "key:" or "- ": the value on this line, or the block on the next lines deeper than
    // `indent` (a sequence may start at `indent` itself after a key).
    TextNode valueAfter(int indent, bool afterKey) {
        skipSpaces();
        skipTag();
        TextNode node = scalarNode("", false, r.line());
        if (atLineEnd() || r.peek() == '#') {
            skipRestOfLine(false);
            skipBlankLines();
            if (r.atEnd() || r.failed()) return node;
            if (r.column() > indent || (afterKey && r.column() == indent && startsSequenceItem()))
                return block(afterKey && r.column() == indent ? indent - 1 : indent);
            return node;
        }
        if (!refuseUnread()) return node;
        if (startsSequenceItem()) {
            // "- - 1" nests a sequence in a sequence; "key: - 1" is a fault.
            if (afterKey) {
                r.fail("a sequence cannot start on its key's line");
                return node;
            }
            return blockSequence(r.column());
        }
        if (r.peek() == '[' || r.peek() == '{') {
            node = flow();
            if (!r.failed()) skipRestOfLine(true);
            return node;
        }
        const int column = r.column();
        if (!scalar(false, node)) return node;
        if (atKeySeparator()) {
            // "- key: value" starts a map at the key's column; "a: b: c" is a fault.
            if (afterKey) {
                r.fail("a map value cannot hold 'key: value' on the same line");
                return node;
            }
            return blockMap(column, std::move(node));
        }
        skipRestOfLine(true);
        return node;
    }

    // The block at the reader's line, when deeper than `parent`; an empty scalar otherwise.
    TextNode block(int parent) {
        skipBlankLines();
        TextNode node = scalarNode("", false, r.line());
        if (r.atEnd() || r.failed() || r.column() <= parent || atDocumentMarker()) return node;
        if (startsSequenceItem()) return blockSequence(r.column());
        // A tag alone on its line applies to the block below it.
        while (r.peek() == '!' && !r.failed()) {
            skipTag();
            if (!(atLineEnd() || r.peek() == '#')) break;
            skipRestOfLine(false);
            skipBlankLines();
            if (r.atEnd() || r.failed() || r.column() <= parent) return node;
            if (startsSequenceItem()) return blockSequence(r.column());
        }
        const int column = r.column();
        if (!refuseUnread()) return node;
        if (r.peek() == '[' || r.peek() == '{') {
            node = flow();
            if (!r.failed()) skipRestOfLine(true);
            return node;
        }
        if (!scalar(false, node)) return node;
        if (atKeySeparator()) return blockMap(column, std::move(node));
        skipRestOfLine(true);
        return node;
    }

    // A map whose keys stand at `column`; the first key has been read.
    TextNode blockMap(int column, TextNode firstKey) {
        TextNode map;
        map.kind = TextNode::Kind::Map;
        map.line = firstKey.line;
        if (!r.enter()) return map;
        TextNode key = std::move(firstKey);
        while (!r.failed()) {
            r.next();  // the ':'
            TextNode value = valueAfter(column, true);
            if (r.failed()) break;
            addMember(map, std::move(key.text), std::move(value));
            skipBlankLines();
            if (r.atEnd() || r.failed() || r.column() < column || atDocumentMarker()) break;
            if (r.column() > column) {
                r.fail("unexpected indentation");
                break;
            }
            if (startsSequenceItem()) {
                r.fail("a sequence item where a key was expected");
                break;
            }
            if (!refuseUnread() || !scalar(false, key)) break;
            if (!atKeySeparator()) {
                r.fail("expected 'key: value', found '" + excerpt(key.text) + "'");
                break;
            }
        }
        if (!r.failed()) keysDistinct(r, map);
        r.leave();
        return map;
    }

    TextNode blockSequence(int column) {
        TextNode sequence;
        sequence.kind = TextNode::Kind::Sequence;
        sequence.line = r.line();
        if (!r.enter()) return sequence;
        while (!r.failed()) {
            r.next();  // the '-'
            sequence.items.push_back(valueAfter(column, false));
            skipBlankLines();
            if (r.atEnd() || r.failed() || r.column() < column || atDocumentMarker()) break;
            if (r.column() > column) {
                r.fail("unexpected indentation");
                break;
            }
            if (!startsSequenceItem()) break;  // the parent map's next key
        }
        r.leave();
        return sequence;
    }
};

}  // namespace

bool parseYaml(std::string_view text, TextNode* root, std::string* error) {
    return runParser<YamlParser>(text, root, error);
}

}  // namespace detail
}  // namespace tqcv
