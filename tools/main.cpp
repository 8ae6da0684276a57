// tqcv: the tqcvtools library's blob analysis and target location from a shell.
#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
    return tqcv::tool::runTool(std::vector<std::string>(argv + 1, argv + argc));
}
