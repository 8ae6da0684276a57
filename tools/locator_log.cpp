// The locator's log markup turned into plain lines.
#include "locator_log.hpp"

#include <cctype>

namespace tqcv::tool {

namespace {

std::string stripTags(const std::string& text) {
    std::string out;
    bool inTag = false;
    for (char c : text) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            out += c;
    }
    return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string collapseBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct LogLine {
    std::string text;
    bool failure;
};

std::vector<LogLine> splitLog(const std::string& markup) {
    std::vector<LogLine> lines;
    std::size_t begin = 0;
    while (begin < markup.size()) {
        std::size_t end = markup.find("<br>", begin);
        if (end == std::string::npos) end = markup.size();
        const std::string piece = markup.substr(begin, end - begin);
        std::string text = stripTags(piece);
        replaceAll(text, "&lt;", "<");
        replaceAll(text, "&gt;", ">");
        replaceAll(text, "&quot;", "\"");
        replaceAll(text, "&nbsp;", " ");
        replaceAll(text, "&amp;", "&");
        text = collapseBlanks(text);
        if (!text.empty()) lines.push_back({text, piece.find("color='red'") != std::string::npos});
        begin = end + 4;
    }
    return lines;
}

}  // namespace

std::vector<std::string> logToPlainLines(const std::string& markup) {
    std::vector<std::string> lines;
    for (const LogLine& line : splitLog(markup))
        lines.push_back(line.failure ? "error: " + line.text : line.text);
    return lines;
}

std::string lastLogError(const std::string& markup) {
    std::string last;
    for (const LogLine& line : splitLog(markup))
        if (line.failure) last = line.text;
    return last;
}

}  // namespace tqcv::tool
