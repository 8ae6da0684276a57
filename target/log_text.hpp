// The locator's log read back: its HTML fragments as plain lines, failures with their stage.
// Header-only, so that programs built on the library (the tool, the Python module) share it.
#ifndef TQCV_TARGET_LOG_TEXT_HPP
#define TQCV_TARGET_LOG_TEXT_HPP

#include <cstring>
#include <string>
#include <vector>

#include "target/log_fragments.hpp"

namespace tqcv {
namespace detail {

/// One fragment of the log, without its markup.
struct LogLine {
    std::string text;      ///< the words, tags removed, entities decoded, blanks collapsed
    bool failure = false;  ///< a red failure fragment
    std::string stage;     ///< a failure's stage (its bold name without the colon); "run" when none
    std::string reason;    ///< a failure's words after the stage name; the text otherwise
};

namespace log_text {

// The text without tags (a tag ends a word), entities decoded, one blank between words.
inline std::string plain(const std::string& markup) {
    std::string text;
    bool inTag = false;
    for (char c : markup) {
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
            text += ' ';
        } else if (!inTag) {
            text += c;
        }
    }
    static const char* const kEntities[][2] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& entity : kEntities) {
        const std::size_t length = std::strlen(entity[0]);
        for (std::size_t at = text.find(entity[0]); at != std::string::npos;
             at = text.find(entity[0], at + 1))
            text.replace(at, length, entity[1]);
    }
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace log_text

/// The log's fragments in order, one per "<br>"; fragments without words are left out.
inline std::vector<LogLine> parseLog(const std::string& markup) {
    std::vector<LogLine> lines;
    const std::size_t endLength = std::strlen(kLogLineEnd);
    for (std::size_t begin = 0; begin < markup.size();) {
        std::size_t stop = markup.find(kLogLineEnd, begin);
        if (stop == std::string::npos) stop = markup.size();
        const std::string piece = markup.substr(begin, stop - begin);
        begin = stop + endLength;
        LogLine line;
        line.text = log_text::plain(piece);
        if (line.text.empty()) continue;
        line.failure = piece.find(kLogFailureStart) != std::string::npos;
        line.reason = line.text;
        const std::size_t bold = piece.find("<b>"), boldEnd = piece.find("</b>");
        if (line.failure && bold != std::string::npos && boldEnd != std::string::npos &&
            boldEnd > bold) {
            line.stage = log_text::plain(piece.substr(bold + 3, boldEnd - bold - 3));
            if (!line.stage.empty() && line.stage.back() == ':') line.stage.pop_back();
            line.reason = log_text::plain(piece.substr(boldEnd + 4));
        }
        // The driver's own failure (the second-pass window) names no stage.
        if (line.failure && line.stage.empty()) line.stage = "run";
        lines.push_back(std::move(line));
    }
    return lines;
}

/// The lines as a person reads them: failures start with "error: ".
inline std::vector<std::string> plainLogLines(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.failure ? "error: " + l.text : l.text);
    return out;
}

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_TARGET_LOG_TEXT_HPP
