// Turning whatever one image's work threw into that image's error message, and the lines a
// command writes on standard error.
#include "errors.hpp"

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "output.hpp"

namespace tqcv::tool {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const ToolError& e) {
        return e.what();
    } catch (const cv::Exception& e) {
        // e.what() repeats the file and line of OpenCV's source; the message alone says it.
        return "OpenCV error: " + (e.err.empty() ? std::string(e.what()) : e.err);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return std::string("internal error: ") + e.what();
    } catch (int code) {
        // The blob library reports its failures as int codes.
        return "the blob library failed (code " + std::to_string(code) + ")";
    } catch (...) {
        return "internal error: unknown exception";
    }
}

}  // namespace tqcv::tool

namespace tqcv::tool {

void Reporter::error(const std::string& message) const { printErr(errorLine(message)); }

void Reporter::note(const std::string& message) const { printErr(noteLine(message)); }

std::string describeImageFailure(const std::string& image) {
    const std::string message = describeCurrentException();
    return message.find(inQuotes(image)) == std::string::npos ? inQuotes(image) + ": " + message
                                                              : message;
}

}  // namespace tqcv::tool
