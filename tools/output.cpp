// Checked output: option files through OutputFile, standard output through stdio.
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

// Guards both the failure text and the stdio calls on stdout below. It is not recursive, so a
// function holding it must not call printOut() or stdoutError().
std::mutex& stdoutMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty string means no failure so far; read or change it only with the mutex held.
std::string& stdoutFailure() {
    static std::string failure;
    return failure;
}

// Called with the mutex held.
bool noteStdoutFailure(int err) {
    // Later errors are dropped, so the message names the first cause.
    if (stdoutFailure().empty())
        stdoutFailure() = std::string("cannot write to standard output: ") + std::strerror(err);
    return false;
}

}  // namespace

OutputStream::OutputStream(const std::string& path, const std::string& option)
    : m_path(path), m_option(option) {}

bool OutputStream::open() {
    // An option that was not given counts as success, so callers need no check of their own.
    if (!active()) return true;
    if (m_path == "-") {
        std::lock_guard<std::mutex> lock(stdoutMutex());
        return m_file.openStandardOutput();
    }
    return m_file.open(m_path);
}

void OutputStream::write(std::string_view text) {
    if (active()) m_file.write(text);
}

bool OutputStream::finish() {
    if (!active()) return true;
    return m_file.commit();
}

std::string OutputStream::error() const {
    std::string text = m_file.error();
    // "cannot write 'out.csv': ..." becomes "cannot write --csv file 'out.csv': ...".
    const std::string named = "'" + m_path + "'";
    // A message that does not contain the quoted path is returned unchanged.
    const std::size_t at = text.find(named);
    if (at != std::string::npos)
        text.replace(
            at, named.size(),
            m_path == "-" ? m_option + " to standard output" : m_option + " file " + named);
    return text;
}

void writeWholeFile(const std::string& path, const std::string& option, std::string_view bytes) {
    OutputStream file(path, option);
    if (!file.open()) throw ToolError(file.error());
    file.write(bytes);
    if (!file.finish()) throw ToolError(file.error());
}

bool printOut(std::string_view text) {
    std::lock_guard<std::mutex> lock(stdoutMutex());
    // Once a write has failed, nothing more is sent until resetStdout(), so output cannot resume
    // after a gap.
    if (!stdoutFailure().empty()) return false;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        return noteStdoutFailure(errno);
    if (std::fflush(stdout) != 0) return noteStdoutFailure(errno);
    return true;
}

bool flushOut() {
    std::lock_guard<std::mutex> lock(stdoutMutex());
    if (!stdoutFailure().empty()) return false;
    // The stream's error flag can be set while errno is 0; EIO then gives the message a cause.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return noteStdoutFailure(errno ? errno : EIO);
    return true;
}

std::string stdoutError() {
    std::lock_guard<std::mutex> lock(stdoutMutex());
    return stdoutFailure();
}

void resetStdout() {
    std::lock_guard<std::mutex> lock(stdoutMutex());
    // Both must be cleared: a kept message would stop printOut(), and a kept error flag would fail
    // the next flushOut().
    stdoutFailure().clear();
    std::clearerr(stdout);
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    // For example, a"b,c becomes "a""b,c".
    for (char c : text) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void printErr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tqcv::tool
