// The command-line parser with every subcommand, its messages and its exit codes.
#include "app.hpp"

#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include <tqcvtools/threads.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "numbers.hpp"
#include "output.hpp"

namespace tqcv::tool {

namespace {

// Every subcommand, in the order of the help text. A new subcommand is one file that defines
// its add function and one line here.
void (*const kSubcommands[])(CLI::App&) = {
    addBlobsCommand, addTargetCommand, addCornersCommand, addCalibrateCommand, addDemoCommand,
};

// The reporter of the subcommand the command line chose, or of the program itself.
Reporter reporterOf(const CLI::App& app) {
    const auto used = app.get_subcommands();
    return Reporter(used.empty() ? std::string() : used.front()->get_name());
}

std::unique_ptr<CLI::App> makeApp() {
    auto app = std::make_unique<CLI::App>(
        "tqcv: blob analysis, chequerboard target location and camera calibration with tqcvtools",
        "tqcv");
    app->set_version_flag("--version", std::string("tqcv ") + TQCV_VERSION);
    app->require_subcommand(1);
    // CLI11's own messages get the prefix of the tool's: "tqcv blobs: error: ...". Set before
    // the subcommands, which take it over.
    app->failure_message([](const CLI::App* top, const CLI::Error& e) {
        const auto used = top->get_subcommands();
        const std::string name = used.empty() ? "tqcv" : "tqcv " + used.front()->get_name();
        return reporterOf(*top).errorLine(e.what()) + "Run '" + name +
               " --help' for the options.\n";
    });
    for (auto add : kSubcommands) add(*app);
    // Set after the subcommands so that they do not inherit it.
    app->footer("Run 'tqcv SUBCOMMAND --help' for the options of one subcommand.");
    return app;
}

std::string nameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The first argument names the subcommand; CLI11 alone would only say one is required.
bool checkSubcommand(const std::vector<std::string>& arguments) {
    const std::vector<std::string> names = subcommandNames();
    if (!arguments.empty() && !arguments[0].empty() && arguments[0][0] == '-') return true;
    if (arguments.empty()) {
        printErr(
            Reporter("").errorLine("no subcommand given; the subcommands are " + nameList(names)) +
            "Run 'tqcv --help' for more.\n");
        return false;
    }
    for (const std::string& name : names)
        if (arguments[0] == name) return true;
    printErr(Reporter("").errorLine("unknown subcommand '" + arguments[0] +
                                    "'; the subcommands are " + nameList(names)) +
             "Run 'tqcv --help' for more.\n");
    return false;
}

int parseAndRun(CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"tqcv"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        return kExitOk;
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();  // a subcommand's own exit code, already reported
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
        reporterOf(app).error(e.what());
        return kExitUsage;
    } catch (const ToolError& e) {
        reporterOf(app).error(e.what());
        return kExitFailed;
    } catch (...) {
        reporterOf(app).error(describeCurrentException());
        return kExitFailed;
    }
}

}  // namespace

std::vector<std::string> subcommandNames() {
    CLI::App app;
    for (auto add : kSubcommands) add(app);
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

int runTool(const std::vector<std::string>& arguments) {
    resetStdout();
    if (!checkSubcommand(arguments)) return kExitUsage;
    const std::unique_ptr<CLI::App> app = makeApp();
    int code = parseAndRun(*app, arguments);
    // Help and version text went through iostreams, results through stdio: both are checked, so
    // a full disk or a closed pipe on stdout is never a silent success.
    std::cout.flush();
    const bool coutFailed = !std::cout;
    if ((!flushOut() || coutFailed) && code == kExitOk) {
        const std::string error = stdoutError();
        Reporter("").error(error.empty() ? std::string("cannot write to standard output") : error);
        code = kExitFailed;
    }
    return code;
}

void addJobsOption(CLI::App& command, unsigned& jobs, const char* what) {
    command
        .add_option("--jobs", jobs,
                    std::string(what) + " processed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
}

void addThreadsOption(CLI::App& command, unsigned& threads) {
    command
        .add_option("--threads", threads,
                    "Threads for one image, with the calling one (default: the number of cores; "
                    "1: one thread). Results are the same on any count; --jobs counts images "
                    "processed at once")
        ->check(CLI::Range(1u, 1024u));
}

void applyThreads(unsigned threads) {
    if (threads > 0) tqcv::setNumThreads(static_cast<int>(threads));
}

void addMaxPixelsOption(CLI::App& command, unsigned long long& maxPixels) {
    command
        .add_option("--max-pixels", maxPixels,
                    "Refuse images of more pixels than this, from their header, before "
                    "decoding (default: OpenCV's reader limit, " +
                        std::to_string(openCvPixelLimit()) + ")")
        ->check(CLI::PositiveNumber);
}

unsigned long long pixelLimit(unsigned long long requested) {
    const unsigned long long openCv = openCvPixelLimit();
    if (requested == 0) return openCv;
    if (requested > openCv)
        throw UsageError("--max-pixels " + std::to_string(requested) +
                         " is above OpenCV's reader limit of " + std::to_string(openCv) +
                         " pixels, which applies anyway; raise that one with the environment "
                         "variable OPENCV_IO_MAX_IMAGE_PIXELS");
    return requested;
}

void finishWith(int exitCode) {
    if (exitCode != kExitOk) throw CLI::RuntimeError(exitCode);
}

}  // namespace tqcv::tool
