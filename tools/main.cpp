// tqcv: the tqcvtools library's blob analysis and target location from a shell.
#include <cstdio>
#include <exception>
#include <string>

#include "commands.hpp"
#include "common.hpp"

using namespace tqcv_tool;

namespace {

std::string commandName(const CLI::App& app) {
    const auto used = app.get_subcommands();
    return used.empty() ? "tqcv" : "tqcv " + used.front()->get_name();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tqcv: blob analysis and chequerboard target location with tqcvtools", "tqcv"};
    app.set_version_flag("--version", std::string("tqcv ") + TQCV_VERSION);
    app.require_subcommand(1);
    addBlobsCommand(app);
    addTargetCommand(app);
    addCornersCommand(app);
    addDemoCommand(app);
    // Set after the subcommands so that they do not inherit it.
    app.footer("Run 'tqcv SUBCOMMAND --help' for the options of one subcommand.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: error: %s\n", commandName(app).c_str(), e.what());
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "%s: error: %s\n", commandName(app).c_str(), e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: internal error: %s\n", commandName(app).c_str(), e.what());
        return kExitFailed;
    }
    return commandExitCode();
}

int& tqcv_tool::commandExitCode() {
    static int code = kExitOk;
    return code;
}
