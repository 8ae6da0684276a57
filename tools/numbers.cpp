// Number formatting and parsing with std::to_chars and std::from_chars: locale-free and exact.
#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tqcv::tool {

namespace {

std::string toChars(double value, std::chars_format format, int precision) {
    char buffer[512];  // the fixed form of the smallest double needs 327
    const auto result =
        precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                      : std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

template <typename T>
bool parseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end && begin != end;
}

}  // namespace

std::string formatNumber(double value) {
    // Counts and coordinates read as whole numbers, and no value below 1e15 has an exponent;
    // the shortest digits that read back exactly either way.
    const bool plain = std::fabs(value) < 1e15;
    return toChars(value, plain ? std::chars_format::fixed : std::chars_format::general, -1);
}

std::string formatFixed(double value, int decimals) {
    return toChars(value, std::chars_format::fixed, decimals);
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

bool parseDouble(const std::string& text, double& value) { return parseNumber(text, value); }

bool parseInt(const std::string& text, int& value) { return parseNumber(text, value); }

bool parseSize(const std::string& text, unsigned long long& value) {
    return parseNumber(text, value);
}

}  // namespace tqcv::tool
