// The tqcv application: its subcommands in one table, and one run of it from the arguments to
// the exit code, so that tests can run the command line in-process.
#ifndef TQCV_TOOLS_APP_HPP
#define TQCV_TOOLS_APP_HPP

#include <string>
#include <vector>

namespace tqcv::tool {

/// Runs tqcv with the arguments that follow the program name, printing to stdout and stderr,
/// and returns the exit code (0 success, 1 some image or output failed, 2 bad command line).
int runTool(const std::vector<std::string>& arguments);

/// The subcommands' names in the order of the help text.
std::vector<std::string> subcommandNames();

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_APP_HPP
