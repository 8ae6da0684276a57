// tqcv corners: refines corner positions with the locator and OpenCV's corner refinement.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <tqcvtools/target.hpp>

#include "commands.hpp"
#include "common.hpp"

namespace tqcv_tool {

namespace {

struct CornersOptions {
    std::string image;
    std::vector<std::string> corners;
    int win = 11;
    int maxIter = 30;
    double epsilon = 0.01;
    bool json = false;
};

CvPoint2D32f parseCorner(const std::string& text) {
    const std::size_t comma = text.find(',');
    double x = 0, y = 0;
    if (comma == std::string::npos || !parseDouble(text.substr(0, comma), x) ||
        !parseDouble(text.substr(comma + 1), y) || !std::isfinite(x) || !std::isfinite(y))
        throw UsageError("--corner '" + text + "': expected X,Y");
    return cvPoint2D32f(x, y);
}

// The first corner's search window (five times --win, odd, at most the image width) has to
// lie inside the image; every corner has to lie on it.
void checkCorners(const std::vector<CvPoint2D32f>& corners, const std::vector<std::string>& texts,
                  const IplImage* image, int win) {
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const CvPoint2D32f& c = corners[i];
        if (c.x < 0 || c.y < 0 || c.x > image->width - 1 || c.y > image->height - 1)
            throw ToolError("--corner " + texts[i] + " lies outside the " +
                            std::to_string(image->width) + "x" + std::to_string(image->height) +
                            " image");
    }
    int side = std::min(5 * win, image->width);
    if (side % 2 == 0) --side;
    const int half = side / 2;
    const int x0 = static_cast<int>(corners[0].x - half);
    const int y0 = static_cast<int>(corners[0].y - half);
    if (x0 < 0 || y0 < 0 || x0 + side > image->width || y0 + side > image->height)
        throw ToolError("--corner " + texts[0] + ": its " + std::to_string(side) + "x" +
                        std::to_string(side) +
                        " search window (5 x --win, at most the image width) does not fit in the " +
                        std::to_string(image->width) + "x" + std::to_string(image->height) +
                        " image; choose a smaller --win or a corner farther from the border");
}

int runCorners(const CornersOptions& o) {
    std::vector<CvPoint2D32f> corners;
    for (const std::string& text : o.corners) corners.push_back(parseCorner(text));
    GreyImage grey = loadGrey(o.image);
    if (!grey.conversion.empty())
        std::fprintf(stderr, "tqcv corners: note: '%s': %s\n", o.image.c_str(),
                     grey.conversion.c_str());
    checkCorners(corners, o.corners, grey.image(), o.win);

    const std::vector<CvPoint2D32f> given = corners;
    CalcPOI locator;
    const CvTermCriteria criteria =
        cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, o.maxIter, o.epsilon);
    if (!locator.tqcvFindCornerSubPix(grey.image(), corners.data(),
                                      static_cast<int>(corners.size()), cvSize(o.win, o.win),
                                      cvSize(-1, -1), criteria))
        throw ToolError("'" + o.image + "': no chequerboard crossing found near --corner " +
                        o.corners[0]);

    if (o.json) {
        nlohmann::ordered_json j;
        j["image"] = o.image;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < corners.size(); ++i)
            list.push_back(
                {{"from", {given[i].x, given[i].y}}, {"x", corners[i].x}, {"y", corners[i].y}});
        j["corners"] = std::move(list);
        std::fputs((j.dump(2) + "\n").c_str(), stdout);
    } else {
        for (std::size_t i = 0; i < corners.size(); ++i)
            std::printf("corner %zu: (%s, %s) -> (%s, %s)\n", i, formatNumber(given[i].x).c_str(),
                        formatNumber(given[i].y).c_str(), formatFixed(corners[i].x, 4).c_str(),
                        formatFixed(corners[i].y, 4).c_str());
    }
    return kExitOk;
}

}  // namespace

void addCornersCommand(CLI::App& app) {
    auto o = std::make_shared<CornersOptions>();
    CLI::App* cmd = app.add_subcommand(
        "corners",
        "Refine corners: the first onto the crossing found by the locator, then all "
        "with OpenCV's sub-pixel corner refinement");
    cmd->add_option("image", o->image, "Image showing a chequerboard")->required();
    cmd->add_option("--corner", o->corners,
                    "A corner X,Y; repeat for more (the first one is "
                    "moved onto the crossing)")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option("--win", o->win, "Side of the corner search window (default 11)")
        ->check(CLI::Range(3, 1001));
    cmd->add_option("--max-iter", o->maxIter, "Refinement iterations at most (default 30)")
        ->check(CLI::Range(1, 100000));
    cmd->add_option("--epsilon", o->epsilon, "Refinement stops below this move (default 0.01)")
        ->check(CLI::Range(0.0, 1000.0));
    cmd->add_flag("--json", o->json, "Print the corners as JSON");
    cmd->callback([o] { commandExitCode() = runCorners(*o); });
}

}  // namespace tqcv_tool
