// The locator's log: fragments appended to the caller's string, and the thread's recorder, to
// which each fragment is given as data (its stage, the name its line shows, its words).
#include "target/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <tqcvtools/target.hpp>

#include "target/log_fragments.hpp"

namespace tqcv {
namespace {

thread_local LocatorRecorder* g_recorder = nullptr;

// The markup without tags (a tag ends a word), entities decoded, one blank between words.
std::string plainText(const std::string& markup) {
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

}  // namespace

LocatorRecorder::LocatorRecorder() : m_outer(g_recorder) { g_recorder = this; }

LocatorRecorder::~LocatorRecorder() { g_recorder = m_outer; }

LocatorRecorder* LocatorRecorder::current() { return g_recorder; }

const LocatorEvent* LocatorRecorder::lastFailure() const {
    const auto last = std::find_if(m_events.rbegin(), m_events.rend(),
                                   [](const LocatorEvent& e) { return e.failure; });
    return last == m_events.rend() ? nullptr : &*last;
}

std::vector<std::string> LocatorRecorder::plainLines() const {
    std::vector<std::string> lines;
    for (const LocatorEvent& e : m_events) lines.push_back(e.failure ? "error: " + e.text : e.text);
    return lines;
}

namespace detail {

void logFailure(std::string* log, const char* fragment, const char* function) {
    if (log) log->append(fragment);
    LocatorRecorder* recorder = LocatorRecorder::current();
    if (!recorder) return;
    LocatorEvent e;
    e.failure = true;
    e.function = function;
    e.text = plainText(fragment);
    // The name is the fragment's bold text, without its colon; the driver's own fragment has
    // none.
    const std::string markup(fragment);
    const std::size_t bold = markup.find("<b>"), boldEnd = markup.find("</b>");
    if (bold != std::string::npos && boldEnd != std::string::npos && boldEnd > bold) {
        e.name = plainText(markup.substr(bold + 3, boldEnd - bold - 3));
        if (!e.name.empty() && e.name.back() == ':') e.name.pop_back();
        e.reason = plainText(markup.substr(boldEnd + 4));
    } else {
        e.name = "run";
        e.reason = e.text;
    }
    recorder->add(std::move(e));
}

void logCorrelation(std::string* log, double x, double y, double quality, int peakX, int peakY,
                    double peakValue) {
    LocatorRecorder* recorder = LocatorRecorder::current();
    if (!log && !recorder) return;
    // Sized by a first formatting pass, so no value is ever cut short.
    const int length =
        std::snprintf(nullptr, 0, kLogCorrelationFormat, x, y, quality, peakX, peakY, peakValue);
    std::string line(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(line.data(), line.size(), kLogCorrelationFormat, x, y, quality, peakX, peakY,
                  peakValue);
    line.pop_back();
    if (log) log->append(line);
    if (!recorder) return;
    LocatorEvent e;
    e.function = "calcCorrelation";
    e.name = "CalcCorr";
    e.text = plainText(line);
    e.x = x;
    e.y = y;
    e.quality = quality;
    e.peakX = peakX;
    e.peakY = peakY;
    e.peakValue = peakValue;
    recorder->add(std::move(e));
}

}  // namespace detail
}  // namespace tqcv
