// tqcv: the tqcvtools library's blob analysis and target location from a shell.
#include <csignal>
#include <string>
#include <vector>

#include <tqcvtools/files.hpp>

#include "app.hpp"

namespace {

// Ctrl-C, kill and a closed terminal end the run as they would, without leaving the
// temporary files of unfinished outputs behind (the targets keep their previous contents).
extern "C" void endOnSignal(int signal) {
    tqcv::removeUnfinishedOutputs();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A signal the caller ignores (nohup ignores SIGHUP) stays ignored.
void endOnSignalUnlessIgnored(int signal) {
    if (std::signal(signal, endOnSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
}

void removeOutputsOnSignals() {
    endOnSignalUnlessIgnored(SIGINT);
    endOnSignalUnlessIgnored(SIGTERM);
#ifdef SIGHUP
    endOnSignalUnlessIgnored(SIGHUP);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    removeOutputsOnSignals();
    return tqcv::tool::runTool(std::vector<std::string>(argv + 1, argv + argc));
}
