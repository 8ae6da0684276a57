// tqcv target: the sub-pixel centre of the chequerboard crossing in each patch.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <tqcvtools/target.hpp>
#include <utility>

#include "commands.hpp"
#include "common.hpp"
#include "runner.hpp"

namespace tqcv_tool {

namespace {

using ordered_json = nlohmann::ordered_json;

// A locator keeps the second-pass window size of the first patch it ever saw, so a worker
// keeps one locator per patch size: results never depend on which worker had which patch.
struct Worker {
    std::map<std::pair<int, int>, std::unique_ptr<CalcPOI>> locators;
};

CalcPOI& locatorFor(Worker& worker, const IplImage* patch, double ratio) {
    auto& slot = worker.locators[{patch->width, patch->height}];
    if (!slot) slot = std::make_unique<CalcPOI>(ratio);
    return *slot;
}

std::vector<std::string> dumpFiles(const std::string& base, int levels) {
    std::vector<std::string> files;
    for (int level = levels; level >= 1; --level)
        files.push_back(base + "_" + std::to_string(level) + ".jpg");
    return files;
}

std::vector<std::string> dumpBases(const TargetOptions& o) {
    const std::vector<std::string> bases = perImagePaths(o.dump, "--dump", o.images);
    for (const std::string& base : bases)
        for (const std::string& file : dumpFiles(base, o.levels)) checkWritable(file, "--dump");
    return bases;
}

void locate(const TargetOptions& o, const std::vector<std::string>& bases, Worker& worker,
            std::size_t index, TargetResult& result, JobLog& log) {
    const std::string& path = o.images[index];
    GreyImage grey = loadGrey(path);
    if (!grey.conversion.empty())
        log.err += "tqcv target: note: '" + path + "': " + grey.conversion + "\n";
    CalcPOI& locator = locatorFor(worker, grey.image(), o.ratio);
    std::string markup;
    const std::string base = bases.empty() ? std::string() : bases[index];
    result.ok =
        locator.run(grey.image(), o.offset[0], o.offset[1], result.x, result.y, result.quality,
                    o.levels, base.empty() ? nullptr : base.c_str(), &markup);
    result.log = logToPlainLines(markup);
    for (const std::string& file :
         base.empty() ? std::vector<std::string>() : dumpFiles(base, o.levels))
        if (std::filesystem::exists(file)) result.written.push_back(file);
    if (!result.ok) {
        const std::string stage = lastLogError(markup);
        result.error =
            "location failed: " + (stage.empty() ? std::string("no crossing found") : stage);
    }
}

std::string resultLine(const TargetResult& r) {
    return r.image + ": x=" + formatFixed(r.x, 4) + " y=" + formatFixed(r.y, 4) +
           " quality=" + formatFixed(r.quality, 4) + "\n";
}

std::string logLines(const TargetResult& r) {
    std::string text;
    for (const std::string& line : r.log) text += "  " + line + "\n";
    return text;
}

}  // namespace

std::string targetJson(const std::vector<TargetResult>& results) {
    ordered_json all = ordered_json::array();
    for (const TargetResult& r : results) {
        ordered_json j;
        j["image"] = r.image;
        j["ok"] = r.ok;
        if (!r.error.empty()) j["error"] = r.error;
        if (r.ok) {
            j["x"] = r.x;
            j["y"] = r.y;
            j["quality"] = r.quality;
        }
        j["log"] = r.log;
        if (!r.written.empty()) j["dump"] = r.written;
        all.push_back(std::move(j));
    }
    return all.dump(2) + "\n";
}

int runTarget(const TargetOptions& o, std::vector<TargetResult>* resultsOut) {
    if (o.offset.size() != 2) throw UsageError("--offset takes X,Y");
    const std::vector<std::string> bases = dumpBases(o);
    auto run = runOrdered<TargetResult, Worker>(
        o.images.size(), o.jobs, [] { return Worker{}; },
        [&](Worker& worker, std::size_t i, JobLog& log) {
            TargetResult result;
            result.image = o.images[i];
            try {
                locate(o, bases, worker, i, result, log);
            } catch (const ToolError& e) {
                result.ok = false;
                result.error = e.what();
            }
            if (!result.ok) {
                log.err += "tqcv target: error: '" + result.image + "': " + result.error + "\n";
                log.failed = true;
            }
            if (!o.json && !o.quiet) {
                if (result.ok) log.out = resultLine(result);
                if (o.log) log.out += logLines(result);
            }
            return result;
        },
        nullptr, "target");
    if (!o.log)
        for (TargetResult& r : run.results) r.log.clear();
    if (o.json && !o.quiet) std::fputs(targetJson(run.results).c_str(), stdout);
    if (resultsOut) *resultsOut = std::move(run.results);
    return run.anyFailed ? kExitFailed : kExitOk;
}

void addTargetCommand(CLI::App& app) {
    auto o = std::make_shared<TargetOptions>();
    CLI::App* cmd =
        app.add_subcommand("target", "Locate the chequerboard crossing in grey patches");
    cmd->add_option("images", o->images, "Patches showing one crossing near their middle")
        ->required();
    cmd->add_option("--levels", o->levels, "Passes: 1, or 2 for coarse then fine (default 2)")
        ->check(CLI::IsMember({1, 2}));
    cmd->add_option("--ratio", o->ratio,
                    "Side of the second-pass window relative to the patch (default 1/3)")
        ->check(CLI::Validator(
            [](std::string& text) {
                double value = 0;
                return parseDouble(text, value) && value > 0 && value <= 1
                           ? std::string()
                           : text + " is not above 0 and at most 1";
            },
            "in (0, 1]"));
    cmd->add_option("--offset", o->offset, "Added to every result, for cut-out patches")
        ->delimiter(',')
        ->expected(2);
    cmd->add_option("--dump", o->dump,
                    "Write the locator's montage of each pass to BASE_<level>.jpg");
    cmd->add_flag("--log", o->log, "Show the locator's log as plain text");
    cmd->add_flag("--json", o->json, "Print the results as JSON");
    cmd->add_option("--jobs", o->jobs, "Patches processed at once (default: number of cores)")
        ->check(CLI::Range(1u, 1024u));
    cmd->callback([o] { commandExitCode() = runTarget(*o); });
}

}  // namespace tqcv_tool
