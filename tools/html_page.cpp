// The frame of the HTML reports, their JSON data elements and the pictures inside them.
#include "html_page.hpp"

#include <cstdint>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "errors.hpp"
#include "report_assets.hpp"

namespace tqcv::tool {

namespace {

// Turns every three bytes into four digits of six bits each, highest bits first: the bytes 4D 61
// 6E give "TWFu".
std::string base64(const std::vector<uchar>& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes, a started group counting as whole: 4 bytes need 8
    // digits.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size() is unsigned and size() - 2 would wrap for fewer than
    // two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes left: padded to a whole group of four digits.
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v =
            (std::uint32_t(bytes[i]) << 16) | (two ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        // One byte left gives two digits and "==", two give three digits and "=": 4D alone becomes
        // "TQ==".
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

// Works through the input once, so the ampersands it writes are not escaped again. Both kinds of
// quotes are covered, which makes the result fit for attribute values as well as text.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Leaves the body element open for htmlPageEnd to close. The title is escaped here, but `body`
// goes in as markup, so its builder must escape the texts in it.
std::string htmlPageStart(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           htmlEscape(title) + "</title>\n<style>\n" + assets::kReportCss + "</style>\n</head>\n" +
           "<body>\n" + body;
}

// The common script has its own element ahead of the page's, so it has run by the time `script`
// starts and can be used there.
std::string htmlPageEnd(const char* script) {
    return std::string("<script>\n") + assets::kReportCommonJs + "</script>\n<script>\n" + script +
           "</script>\n</body>\n</html>\n";
}

// Browsers do not execute a script element of this type; it merely holds data. Entities are not
// decoded inside it, so the JSON goes through scriptSafeJson while the attributes take htmlEscape.
std::string jsonScriptElement(const std::string& id, const std::string& cssClass,
                              const std::string& json) {
    std::string out = "<script type=\"application/json\"";
    if (!id.empty()) out += " id=\"" + htmlEscape(id) + "\"";
    if (!cssClass.empty()) out += " class=\"" + htmlEscape(cssClass) + "\"";
    return out + ">" + scriptSafeJson(json) + "</script>\n";
}

std::string scriptSafeJson(const std::string& json) {
    std::string out;
    out.reserve(json.size() + 16);
    for (char c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string pngDataUrl(const cv::Mat& picture) {
    std::vector<uchar> bytes;
    // Speed over size: the lowest compression level keeps a batch's pages quick to write.
    if (!cv::imencode(".png", picture, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1}))
        throw ToolError("cannot encode a picture for the HTML report");
    return "data:image/png;base64," + base64(bytes);
}

// Lossy, unlike pngDataUrl, so not for pictures whose exact pixel values carry data, such as those
// of labelColours.
std::string jpegDataUrl(const cv::Mat& picture, int quality) {
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}))
        throw ToolError("cannot encode a picture for the HTML report");
    return "data:image/jpeg;base64," + base64(bytes);
}

// Packs the low 24 bits of each label into one pixel: 70000 is 0x011170, so red is 1, green 17 and
// blue 112. Labels that differ only above those bits get the same colour.
cv::Mat labelColours(const cv::Mat& labels32) {
    CV_Assert(labels32.type() == CV_32S);
    cv::Mat out(labels32.size(), CV_8UC3);
    for (int y = 0; y < labels32.rows; ++y) {
        const int* in = labels32.ptr<int>(y);
        cv::Vec3b* px = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < labels32.cols; ++x) {
            const auto v = static_cast<std::uint32_t>(in[x]);
            // OpenCV's order is blue, green, red: the page reads red as the high byte.
            px[x] = cv::Vec3b(uchar(v & 255), uchar((v >> 8) & 255), uchar((v >> 16) & 255));
        }
    }
    return out;
}

}  // namespace tqcv::tool
