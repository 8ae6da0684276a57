// JSON literals: strings escaped by nlohmann-json, numbers in the tool's shortest form.
#include "json_text.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "numbers.hpp"

namespace tqcv::tool {

std::string jsonString(const std::string& text) {
    // Invalid UTF-8 in a file name is replaced rather than refused: the name is for people.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonNumber(double value) {
    return std::isfinite(value) ? formatNumber(value) : std::string("null");
}

std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + jsonString(texts[i]);
    return out + "]";
}

JsonObject& JsonObject::raw(const std::string& key, const std::string& jsonText) {
    if (m_text.size() > 1) m_text += ", ";
    m_text += jsonString(key) + ": " + jsonText;
    return *this;
}

}  // namespace tqcv::tool
