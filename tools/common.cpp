/*
 * Turns values into text and back without the locale, checks and names output files, and loads
 * images as 8-bit grey. Failures leave as UsageError when the command line is at fault and as
 * ToolError when the file system or an image is. Image loading uses the conversion note both as a
 * message and as the test for whether pixels need converting. The log functions share one splitter
 * that cuts the markup into lines and marks the failures. No state is kept between calls.
 */
#include "common.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <system_error>

namespace tqcv_tool {

namespace fs = std::filesystem;

namespace {

// A negative precision picks the to_chars overload that writes the shortest text reading back as
// the same double. to_chars writes no terminating zero, so the string is built from the range up
// to result.ptr.
std::string toChars(double value, std::chars_format format, int precision) {
    char buffer[64];
    const auto result =
        precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                      : std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// An empty note means one 8-bit channel already, which loadGrey takes as its sign to skip
// conversion. A 16-bit BGR image gives "3-channel colour converted to grey, 16-bit values scaled
// to 8 bits".
std::string conversionNote(const cv::Mat& source) {
    std::string note;
    if (source.channels() != 1)
        note = std::to_string(source.channels()) + "-channel colour converted to grey";
    if (source.depth() != CV_8U) {
        if (!note.empty()) note += ", ";
        note += std::to_string(8 * static_cast<int>(source.elemSize1())) +
                "-bit values scaled to 8 bits";
    }
    return note;
}

cv::Mat toGrey8(const cv::Mat& source) {
    // Only the header is copied here, so a source that needs no change comes back sharing its
    // pixels.
    cv::Mat grey = source;
    if (source.channels() == 3) cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
    if (source.channels() == 4) cv::cvtColor(source, grey, cv::COLOR_BGRA2GRAY);
    // Reached with effect only by channel counts other than 1, 3 and 4, such as grey with alpha;
    // the first channel is taken as the grey.
    if (grey.channels() != 1) cv::extractChannel(source, grey, 0);
    if (grey.depth() == CV_8U) return grey;
    cv::Mat eight;
    // 16-bit files span 0..65535; floating-point files are taken as 0..1.
    const double scale = grey.depth() == CV_16U                             ? 1.0 / 257.0
                         : grey.depth() == CV_32F || grey.depth() == CV_64F ? 255.0
                                                                            : 1.0;
    // 65535 / 257 is exactly 255, so the full 16-bit range fits. convertTo rounds and saturates: a
    // float of 1.2 becomes 306 and is stored as 255. Other depths keep their values, clipped to
    // 0..255.
    grey.convertTo(eight, CV_8U, scale);
    return eight;
}

// Has to run before the entities are decoded, or a "&lt;" in the message would turn into the start
// of a tag and swallow text.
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

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches at every position and
// the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string collapseBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The cast matters because isspace is undefined for negative char values, which bytes
        // above 127 can be. Leading blanks vanish because `out` is still empty.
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
        // A last piece without "<br>" still counts as a line; `begin` then passes the end and the
        // loop stops.
        if (end == std::string::npos) end = markup.size();
        const std::string piece = markup.substr(begin, end - begin);
        std::string text = stripTags(piece);
        replaceAll(text, "&lt;", "<");
        replaceAll(text, "&gt;", ">");
        replaceAll(text, "&quot;", "\"");
        replaceAll(text, "&nbsp;", " ");
        // "&amp;" is decoded last so that "&amp;lt;" yields the literal "&lt;" and not "<".
        replaceAll(text, "&amp;", "&");
        text = collapseBlanks(text);
        // The colour is looked up in the raw piece, as stripTags has already removed it from the
        // text. Pieces with no visible text give no line.
        if (!text.empty()) lines.push_back({text, piece.find("color='red'") != std::string::npos});
        begin = end + 4;
    }
    return lines;
}

// The whole text as one number in the classic format, an optional leading '+' allowed.
template <typename T>
bool parseNumber(const std::string& text, T& value) {
    // from_chars does not accept a leading '+', so it is stepped over by hand.
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    // The end check rejects trailing junk such as "12px", and `ec` rejects values out of the
    // type's range. For doubles "inf" and "nan" do parse, so callers that need finite values test
    // for that themselves.
    return result.ec == std::errc() && result.ptr == end && begin != end;
}

}  // namespace

std::string formatNumber(double value) { return toChars(value, std::chars_format::general, -1); }

std::string formatFixed(double value, int decimals) {
    return toChars(value, std::chars_format::fixed, decimals);
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

bool parseDouble(const std::string& text, double& value) { return parseNumber(text, value); }

bool parseInt(const std::string& text, int& value) { return parseNumber(text, value); }

// Probes by permissions alone and creates nothing, so a bad output path can be reported before any
// work is done.
void checkWritable(const std::string& path, const std::string& option) {
    const std::string what = option + " file " + quoted(path);
    if (path.empty()) throw UsageError(option + ": the file name is empty");
    std::error_code ec;
    const fs::path file(path);
    // Tested before exists(), which is true for a directory as well.
    if (fs::is_directory(file, ec)) throw ToolError("cannot write " + what + ": it is a directory");
    if (fs::exists(file, ec)) {
        // Replacing the contents of an existing file needs write permission on the file, not on
        // its directory, so the parent is not looked at.
        if (::access(path.c_str(), W_OK) != 0)
            throw ToolError("cannot write " + what + ": permission denied");
        return;
    }
    // A bare name such as "out.csv" has an empty parent path, which stands for the current
    // directory.
    const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(parent, ec))
        throw ToolError("cannot write " + what + ": directory " + quoted(parent.string()) +
                        " does not exist");
    // Creating an entry needs both write and search permission on the directory.
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        throw ToolError("cannot write " + what + ": directory " + quoted(parent.string()) +
                        " is not writable");
}

std::string perImagePath(const std::string& path, const std::string& tag, bool several) {
    std::string result = path;
    // "{}" is honoured even for a single image, and each occurrence is replaced, in directory
    // names too. Without it, "out/a.csv" with tag "img1" becomes "out/a.img1.csv" when there are
    // several images.
    if (result.find("{}") != std::string::npos) {
        replaceAll(result, "{}", tag);
        return result;
    }
    if (!several) return result;
    const fs::path p(path);
    return (p.parent_path() / (p.stem().string() + "." + tag + p.extension().string())).string();
}

std::vector<std::string> perImagePaths(const std::string& path, const std::string& option,
                                       const std::vector<std::string>& images) {
    std::vector<std::string> paths;
    if (path.empty()) return paths;
    std::set<std::string> seen;
    for (const std::string& image : images) {
        paths.push_back(perImagePath(path, stemOf(image), images.size() > 1));
        // Tags are file stems, so "a/x.png" and "b/x.png" clash here. Otherwise the result has one
        // path per image, in the same order.
        if (!seen.insert(paths.back()).second)
            throw UsageError(option + ": two images would both write to '" + paths.back() +
                             "'; put {} in the name where the image's name should go");
    }
    return paths;
}

std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

GreyImage loadGrey(const std::string& path) {
    std::error_code ec;
    // These two checks exist for their messages: a failed decode alone would not tell a missing
    // file from a damaged one.
    if (!fs::exists(path, ec)) throw ToolError("cannot read " + quoted(path) + ": no such file");
    if (fs::is_directory(path, ec))
        throw ToolError("cannot read " + quoted(path) + ": it is a directory");
    CIplImage loaded(path.c_str(), -1);  // unchanged: keep channels and depth
    if (!loaded.HasImage()) throw ToolError("cannot decode " + quoted(path) + " as an image");
    // This Mat is a view of the pixels held by `loaded`, so it is valid only while `loaded` lives.
    const cv::Mat source = cv::cvarrToMat(loaded());
    GreyImage result;
    result.conversion = conversionNote(source);
    if (result.conversion.empty()) {
        result.image.Set(cvCloneImage(loaded()));
    } else {
        const cv::Mat grey = toGrey8(source);
        // The IplImage header borrows the pixels of `grey`, which must therefore stay in scope
        // until Clone returns.
        IplImage header = cvIplImage(grey);
        result.image.Clone(&header);
    }
    return result;
}

std::vector<std::string> logToPlainLines(const std::string& markup) {
    std::vector<std::string> lines;
    for (const LogLine& line : splitLog(markup))
        lines.push_back(line.failure ? "error: " + line.text : line.text);
    return lines;
}

// Later failures overwrite earlier ones. The text comes without the "error: " prefix that
// logToPlainLines adds.
std::string lastLogError(const std::string& markup) {
    std::string last;
    for (const LogLine& line : splitLog(markup))
        if (line.failure) last = line.text;
    return last;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace tqcv_tool
