// Path-name service: narrow and wide paths as the narrow path OpenCV takes, and name endings.
#include "filename.hpp"

#include <cstring>

namespace tqsdll {

namespace {

void appendUtf8(std::string& out, char32_t cp) {
    // Unpaired surrogates and values beyond Unicode become U+FFFD rather than invalid UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte carries the high bits and each following byte six more: U+00E4 gives 0xC0
        // | 3 = 0xC3, then 0x80 | 0x24 = 0xA4.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string wideToUtf8(const wchar_t* path) {
    std::string out;
    for (const wchar_t* p = path; *p != 0; ++p) {
        char32_t cp = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            // UTF-16: join a high surrogate with the low surrogate that follows it.
            if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // Reading p[1] stays in bounds, since at worst it is the terminator, which fails
                // the range test and leaves the high half unpaired.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
                // Skips the low half, which would otherwise be converted again as an unpaired
                // surrogate.
                ++p;
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Leaves bytes above 0x7F alone whatever the locale, so multi-byte UTF-8 characters must match
// exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

FileName::FileName(const char* path) : m_path(path ? path : "") {}

// The null test has to come first because wideToUtf8 dereferences its argument at once.
FileName::FileName(const wchar_t* path) : m_path(path ? wideToUtf8(path) : std::string()) {}

FileName::~FileName() = default;

const char* FileName::ToShortPathName(bool* madeShort) {
    if (madeShort) *madeShort = false;
    return m_path.c_str();
}

bool FileName::endsWith(const char* ending) {
    if (!ending) return false;
    const std::size_t n = std::strlen(ending);
    // Keeps the subtraction below from wrapping around. An empty ending passes and matches every
    // path.
    if (n > m_path.size()) return false;
    const char* tail = m_path.c_str() + (m_path.size() - n);
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerAscii(tail[i]) != lowerAscii(ending[i])) return false;
    }
    return true;
}

}  // namespace tqsdll
