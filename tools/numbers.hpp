// Numbers in and out of the tool: the classic-locale text of doubles and the parsing of options.
#ifndef TQCV_TOOLS_NUMBERS_HPP
#define TQCV_TOOLS_NUMBERS_HPP

#include <cstddef>
#include <string>

namespace tqcv::tool {

/// Shortest text that reads back as the same double, in the classic locale, without an exponent
/// below 1e15: "3346050", "360.3330411911011", "0.00000015", "1e+20"; "inf", "-inf" and "nan"
/// for the values that are not finite.
std::string formatNumber(double value);
/// Fixed-point text with the given number of decimals, in the classic locale.
std::string formatFixed(double value, int decimals);
/// The text right-aligned in a field of at least the given width.
std::string padLeft(const std::string& text, std::size_t width);
/// Parses a whole string as a double, an int or an unsigned 64-bit number in the classic
/// locale, an optional leading '+' allowed; false on any junk or overflow.
bool parseDouble(const std::string& text, double& value);
bool parseInt(const std::string& text, int& value);
bool parseSize(const std::string& text, unsigned long long& value);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_NUMBERS_HPP
