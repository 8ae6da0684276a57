// The XML and JSON parsers of structured text.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "calibration/text_reader.hpp"

namespace tqcv {
namespace detail {
namespace {

// The XML that cv::FileStorage writes: a prolog, comments, one root element (<opencv_storage>)
// whose children are the top-level keys; an element with child elements is a map, or a
// sequence when they are all <_>; an element of text is a scalar (OpenCV's sequences of
// numbers are such text, split where it is read). No DOCTYPE and no entities but the five of
// XML and character references.
class XmlParser {
public:
    // The reader keeps a view, not a copy, so the characters passed in must outlive the parser.
    explicit XmlParser(std::string_view text) : r(text) {}

    // Reads the whole text into *root. The root element's name is read but not compared with
    // anything. *root is assigned before the failure is tested, so after false it may hold part of
    // a tree.
    bool document(TextNode* root) {
        skipMisc();
        // skipMisc() has already run, so spaces and comments before the declaration are accepted.
        // What the declaration says is skipped unread up to "?>".
        if (r.startsWith("<?xml")) {
            while (!r.atEnd() && !r.startsWith("?>")) r.next();
            if (r.atEnd()) return r.fail("the XML declaration is not closed");
            r.next(2);
        }
        skipMisc();
        if (r.peek() != '<') return r.fail("expected the root element");
        std::string name;
        *root = element(name);
        if (r.failed()) return false;
        skipMisc();
        if (!r.atEnd()) return r.fail("text after the root element");
        return true;
    }

    // Refers to a string inside r, so it must be copied before the parser goes away, as runParser
    // does.
    const std::string& error() const { return r.error(); }

private:
    Reader r;

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Bytes from 0x80 up are accepted so that a multi-byte UTF-8 name is taken whole. The cast
    // matters because std::isalnum is undefined for negative char values. At the end of the text
    // peek() gives '\0', which is no name character, so the loop in name() stops there.
    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
               c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }

    void skipSpace() {
        while (isSpace(r.peek())) r.next();
    }

    // Spaces and comments between elements.
    void skipMisc() {
        while (!r.failed()) {
            skipSpace();
            if (!r.startsWith("<!--")) return;
            comment();
        }
    }

    void comment() {
        // Steps over all of "<!--" first, so its dashes cannot double as part of the closing
        // "-->": after "<!-->" the comment is still open.
        r.next(4);
        while (!r.atEnd() && !r.startsWith("-->")) r.next();
        if (r.atEnd()) {
            r.fail("a comment is not closed");
            return;
        }
        r.next(3);
    }

    // Gives an empty string and consumes nothing when the reader is not at a name character;
    // element() turns that into a failure for tags and attributes alike.
    std::string name() {
        std::string n;
        while (isNameChar(r.peek())) {
            n += r.peek();
            r.next();
        }
        return n;
    }

    // Text up to the next '<', entities decoded.
    bool text(std::string& out) {
        // Reaching the end of the text also returns true, so element() has to test atEnd() itself.
        // False comes only after r.fail().
        while (!r.atEnd() && r.peek() != '<') {
            const char c = r.peek();
            if (c != '&') {
                out += c;
                r.next();
                continue;
            }
            r.next();
            std::string entity;
            // The limit keeps a stray '&' from swallowing the text after it. The highest code
            // point, "#x10ffff", takes 8 characters, so it fits.
            while (!r.atEnd() && r.peek() != ';' && entity.size() < 10) {
                entity += r.peek();
                r.next();
            }
            if (r.peek() != ';') return r.fail("an entity is not closed with ';'");
            r.next();
            if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "amp")
                out += '&';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#') {
                // For "#x41" the digits start at index 2 and are read in base 16, giving 65, 'A';
                // for "#65" they start at index 1 and are read in base 10, with the same result.
                const bool hex = entity[1] == 'x';
                unsigned code = 0;
                const char* begin = entity.data() + (hex ? 2 : 1);
                const auto result =
                    std::from_chars(begin, entity.data() + entity.size(), code, hex ? 16 : 10);
                // The pointer test refuses leftovers, as in "#12z"; "#x" without digits and
                // numbers too large for unsigned set ec. The range tests keep out zero, surrogates
                // and the control characters below 0x20 that the byte check refuses in plain text.
                if (result.ec != std::errc() || result.ptr != entity.data() + entity.size() ||
                    code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
                    (code < 0x20 && code != '\t' && code != '\n' && code != '\r'))
                    return r.fail("the character reference &" + entity + "; is not a character");
                appendUtf8(out, code);
            } else {
                return r.fail("the entity &" + entity + "; is not one of XML's five");
            }
        }
        return true;
    }

    // Past the test for an all-blank string, find_last_not_of is sure to find a character, so the
    // length is at least 1.
    static std::string trimmed(const std::string& s) {
        const std::size_t begin = s.find_first_not_of(" \t\r\n");
        if (begin == std::string::npos) return {};
        return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
    }

    // The element at '<'; `tag` receives its name.
    TextNode element(std::string& tag) {
        TextNode node;
        node.line = r.line();
        // Each element counts as a level, scalars included. The count goes up before any
        // recursion, so kMaxTreeDepth also bounds the call stack. A failed enter() is not matched
        // by leave(), which is harmless because the failure ends the parse.
        if (!r.enter()) return node;
        r.next();  // '<'
        // Callers consume comments before they call element(), so "<!" here starts something else,
        // such as a DOCTYPE or CDATA section.
        if (r.peek() == '!' || r.peek() == '?') {
            r.fail("declarations and processing instructions are not read inside the document");
            r.leave();
            return node;
        }
        tag = name();
        if (tag.empty()) r.fail("an element without a name");
        // Attributes: name="value" pairs, none of which changes what is read.
        while (!r.failed()) {
            skipSpace();
            if (r.peek() == '/' || r.peek() == '>' || r.atEnd()) break;
            if (name().empty()) {
                r.fail("expected an attribute in <" + excerpt(tag) + ">");
                break;
            }
            skipSpace();
            // Looks at '=' and the quote before consuming either. The value ends at the same kind
            // of quote that opened it, so "it's" in double quotes is one value.
            const char quote = r.peek(1);
            if (r.peek() != '=' || (quote != '"' && quote != '\'')) {
                r.fail("expected =\"value\" after an attribute of <" + excerpt(tag) + ">");
                break;
            }
            // The scan below also stops at '<', so a forgotten closing quote is reported near its
            // tag instead of running through later elements.
            r.next(2);
            while (!r.atEnd() && r.peek() != quote && r.peek() != '<') r.next();
            if (r.peek() != quote) {
                r.fail("an attribute value of <" + excerpt(tag) + "> is not closed");
                break;
            }
            r.next();
        }
        if (r.failed()) {
            r.leave();
            return node;
        }
        // An element such as <a/> becomes an empty, unquoted scalar.
        if (r.startsWith("/>")) {
            r.next(2);
            r.leave();
            return scalarNode("", false, node.line);
        }
        if (r.peek() != '>') {
            r.fail("<" + excerpt(tag) + "> is not closed with '>'");
            r.leave();
            return node;
        }
        r.next();

        std::string content;
        std::vector<std::pair<std::string, TextNode>> children;
        std::vector<std::string> texts;  // the text before each child, and after the last
        // texts gets one entry before each child and one at the closing tag, so a loop that ends
        // without failure leaves children.size() + 1 entries. The merge further down relies on
        // this pairing.
        while (!r.failed()) {
            std::string chunk;
            if (!text(chunk)) break;
            content += chunk;
            if (r.atEnd()) {
                r.fail("<" + excerpt(tag) + "> is not closed");
                break;
            }
            // content is not cleared here, so the text on both sides of a comment is joined: 1<!--
            // x -->2 reads as "12".
            if (r.startsWith("<!--")) {
                comment();
                continue;
            }
            if (r.startsWith("</")) {
                r.next(2);
                const std::string closing = name();
                skipSpace();
                if (closing != tag || r.peek() != '>')
                    r.fail("<" + excerpt(tag) + "> is closed by </" + excerpt(closing) + ">");
                r.next();
                texts.push_back(content);
                break;
            }
            texts.push_back(content);
            content.clear();
            std::string childTag;
            TextNode child = element(childTag);
            if (!r.failed()) children.emplace_back(std::move(childTag), std::move(child));
        }
        r.leave();
        if (r.failed()) return node;

        if (children.empty()) {
            // Without children, texts has a single entry, the element's whole text.
            std::string value = trimmed(texts.empty() ? std::string() : texts.front());
            // Entities are already decoded, and just the outer pair of quotes is removed:
            // "&quot;hi&quot;" has become ""hi"" and ends as "hi" with its inner quotes kept. A
            // lone quote has size 1 and stays as it is.
            const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
            if (quoted) value = value.substr(1, value.size() - 2);
            return scalarNode(std::move(value), quoted, node.line);
        }
        // children is not empty here, so all_of cannot hold for want of elements. One other name
        // makes a map: <_> beside <b> gives the keys "_" and "b".
        const bool sequence = std::all_of(children.begin(), children.end(),
                                          [](const auto& c) { return c.first == "_"; });
        node.kind = sequence ? TextNode::Kind::Sequence : TextNode::Kind::Map;
        // Goes one step past the last child to reach the text after it. For <a>1 2 <_>3</_> 4</a>
        // the texts are "1 2 " and " 4", and the items come out in the order 1, 2, 3, 4.
        for (std::size_t k = 0; k <= children.size(); ++k) {
            const std::string loose = k < texts.size() ? trimmed(texts[k]) : std::string();
            if (!loose.empty() && !sequence) {
                r.fail("text beside the keys of <" + excerpt(tag) + ">");
                return node;
            }
            // The numbers of a sequence are written as text between its elements.
            std::size_t at = 0;
            while (at < loose.size()) {
                const std::size_t end = loose.find_first_of(" \t\r\n", at);
                const std::string token = loose.substr(at, end - at);
                // Adjacent separators give empty tokens, which are dropped. Positions inside the
                // text are not kept, so these items carry the line of the enclosing element.
                if (!token.empty()) node.items.push_back(scalarNode(token, false, node.line));
                if (end == std::string::npos) break;
                at = end + 1;
            }
            if (k == children.size()) break;
            if (sequence)
                node.items.push_back(std::move(children[k].second));
            else
                addMember(node, children[k].first, std::move(children[k].second));
        }
        // The result can be ignored because the failure is stored in r, which document() tests.
        // The line reported is where the reader stands, at the closing tag, not the line of the
        // repeated key.
        if (!sequence) keysDistinct(r, node);
        return node;
    }
};
// JSON as cv::FileStorage writes it: objects, arrays, strings, and numbers as OpenCV prints
// them (0., .Nan, .Inf), read as bare words.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : r(text) {}

    bool document(TextNode* root) {
        skipSpace();
        if (r.peek() != '{') return r.fail("expected a JSON object");
        *root = value();
        if (r.failed()) return false;
        skipSpace();
        if (!r.atEnd()) return r.fail("text after the JSON object");
        return true;
    }

    const std::string& error() const { return r.error(); }

private:
    Reader r;

    void skipSpace() {
        while (r.peek() == ' ' || r.peek() == '\t' || r.peek() == '\n' || r.peek() == '\r')
            r.next();
    }

    // Recurses through collection(). On failure it still returns a node, so callers must test
    // r.failed() before relying on it.
    TextNode value() {
        skipSpace();
        TextNode node;
        node.line = r.line();
        const char c = r.peek();
        if (c == '{' || c == '[') return collection(c == '[');
        if (c == '"') {
            std::string text;
            if (doubleQuoted(r, text)) node = scalarNode(std::move(text), true, node.line);
            return node;
        }
        std::string word;
        // atEnd() comes first because peek() gives '\0' there. The word is not checked to be a
        // number: 1.5, .Nan and true all become unquoted scalars with their text unchanged.
        while (!r.atEnd() && std::strchr(",]}: \t\r\n\"{[", r.peek()) == nullptr) {
            word += r.peek();
            r.next();
        }
        // The word is empty when c is itself a delimiter, as the second comma in [1,,2], or when
        // the text has run out.
        if (word.empty())
            r.fail(r.atEnd() ? "the text ends where a value was expected"
                             : std::string("unexpected '") + c + "'");
        return scalarNode(std::move(word), false, node.line);
    }

    TextNode collection(bool array) {
        TextNode node;
        node.line = r.line();
        node.kind = array ? TextNode::Kind::Sequence : TextNode::Kind::Map;
        // Only objects and arrays count as levels here, unlike in XML, where scalars do too.
        if (!r.enter()) return node;
        const char close = array ? ']' : '}';
        r.next();
        bool first = true;
        while (!r.failed()) {
            skipSpace();
            if (r.peek() == close) {
                r.next();
                break;
            }
            if (r.atEnd()) {
                r.fail(std::string(array ? "an array" : "an object") + " is not closed");
                break;
            }
            // After a comma the closing bracket is not looked for again, so [1,] fails in value()
            // with "unexpected ']'" and {"a":1,} fails for want of a key. An empty [] or {} leaves
            // before this point.
            if (!first) {
                if (r.peek() != ',') {
                    r.fail(std::string("expected ',' or '") + close + "'");
                    break;
                }
                r.next();
                skipSpace();
            }
            first = false;
            if (array) {
                node.items.push_back(value());
                continue;
            }
            if (r.peek() != '"') {
                r.fail("expected a key in double quotes");
                break;
            }
            std::string key;
            if (!doubleQuoted(r, key)) break;
            skipSpace();
            if (r.peek() != ':') {
                r.fail("expected ':' after \"" + excerpt(key) + "\"");
                break;
            }
            r.next();
            TextNode member = value();
            if (!r.failed()) addMember(node, std::move(key), std::move(member));
        }
        if (!array && !r.failed()) keysDistinct(r, node);
        r.leave();
        return node;
    }
};

}  // namespace

bool parseXml(std::string_view text, TextNode* root, std::string* error) {
    return runParser<XmlParser>(text, root, error);
}

bool parseJson(std::string_view text, TextNode* root, std::string* error) {
    return runParser<JsonParser>(text, root, error);
}

}  // namespace detail
}  // namespace tqcv
