// The worker count and the progress bar of runOrdered.
#include "runner.hpp"

#include <cstdio>
#include <unistd.h>

namespace tqcv::tool {

namespace {

// Fewer images than this finish before a bar would be of any use.
constexpr std::size_t kProgressMinJobs = 8;
constexpr int kBarWidth = 30;

}  // namespace

unsigned resolveJobs(unsigned requested) {
    if (requested > 0) return requested;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

ProgressBar::ProgressBar(std::size_t total, const std::string& label)
    : m_total(total), m_label(label), m_enabled(total >= kProgressMinJobs && isTerminal(2)) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::clear() {
    if (!m_drawn) return;
    std::fflush(stdout);
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

void ProgressBar::update(std::size_t done) {
    if (!m_enabled || done >= m_total) return;
    std::fflush(stdout);
    const int filled = static_cast<int>(kBarWidth * done / m_total);
    std::fprintf(stderr, "\r%s [%s%s] %zu/%zu", m_label.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), done, m_total);
    std::fflush(stderr);
    m_drawn = true;
}

}  // namespace tqcv::tool
