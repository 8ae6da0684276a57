// JSON text written piece by piece, so that large results stream instead of being held whole.
#ifndef TQCV_TOOLS_JSON_TEXT_HPP
#define TQCV_TOOLS_JSON_TEXT_HPP

#include <string>
#include <vector>

namespace tqcv::tool {

/// A JSON string literal, quoted and escaped.
std::string jsonString(const std::string& text);
/// A JSON number in the tool's one form for JSON: the shortest text that reads back as the
/// same double, so whole values have no fraction ("3564", "0.25", "1e+20"); values that are
/// not finite, which JSON cannot hold, are null.
std::string jsonNumber(double value);
/// An array of strings on one line.
std::string jsonStrings(const std::vector<std::string>& texts);

/// One JSON object on one line, its members added in order: {"a": 1, "b": "x"}.
class JsonObject {
public:
    JsonObject& raw(const std::string& key, const std::string& jsonText);
    JsonObject& text(const std::string& key, const std::string& value) {
        return raw(key, jsonString(value));
    }
    JsonObject& number(const std::string& key, double value) { return raw(key, jsonNumber(value)); }
    JsonObject& integer(const std::string& key, long long value) {
        return raw(key, std::to_string(value));
    }
    JsonObject& boolean(const std::string& key, bool value) {
        return raw(key, value ? "true" : "false");
    }
    /// The object's text.
    std::string str() const { return m_text + "}"; }

private:
    std::string m_text = "{";
};

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_JSON_TEXT_HPP
