// tqcv corners: refines corner positions with the locator and OpenCV's corner refinement.
#include <cmath>
#include <memory>

#include <tqcvtools/target.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "target/corner_window.hpp"

namespace tqcv::tool {
namespace {

struct CornersOptions {
    std::string image;
    std::vector<std::string> corners;
    int win = 11;
    int maxIter = 30;
    double epsilon = 0.01;
    bool json = false;
    unsigned long long maxPixels = 0;
};

CvPoint2D32f parseCorner(const std::string& text) {
    const std::size_t comma = text.find(',');
    double x = 0, y = 0;
    if (comma == std::string::npos || !parseDouble(text.substr(0, comma), x) ||
        !parseDouble(text.substr(comma + 1), y) || !std::isfinite(x) || !std::isfinite(y))
        throw UsageError("--corner '" + text + "': expected X,Y");
    return cvPoint2D32f(x, y);
}

// Every corner has to lie on the image, and the refinement's window has to be usable on it.
// Where the window around the first corner lies is the library's business: it shifts the
// window inside the image near a border, so a corner near a border is refined, not refused.
void checkCorners(const std::vector<CvPoint2D32f>& corners, const std::vector<std::string>& texts,
                  const IplImage* image, int win) {
    const std::string size = std::to_string(image->width) + "x" + std::to_string(image->height);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const CvPoint2D32f& c = corners[i];
        if (c.x < 0 || c.y < 0 || c.x > image->width - 1 || c.y > image->height - 1)
            throw ToolError("--corner " + texts[i] + " lies outside the " + size + " image");
    }
    if (!tqcv::detail::cornerWindowUsable(cvGetSize(image), win))
        throw ToolError("--win " + std::to_string(win) + " needs an image of at least " +
                        std::to_string(2 * (win / 2) + 5) + " pixels a side, the image is " + size +
                        "; choose a smaller --win");
}

int runCorners(const CornersOptions& o) {
    std::vector<CvPoint2D32f> corners;
    for (const std::string& text : o.corners) corners.push_back(parseCorner(text));
    GreyImage grey = loadGrey(o.image, inQuotes(o.image), pixelLimit(o.maxPixels));
    if (!grey.conversion.empty())
        printErr("tqcv corners: note: " + inQuotes(o.image) + ": " + grey.conversion + "\n");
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

    std::string out;
    if (o.json) {
        std::string list;
        for (std::size_t i = 0; i < corners.size(); ++i)
            list += (i ? ", " : "") + JsonObject()
                                          .raw("from", "[" + jsonNumber(given[i].x) + ", " +
                                                           jsonNumber(given[i].y) + "]")
                                          .number("x", corners[i].x)
                                          .number("y", corners[i].y)
                                          .str();
        out = JsonObject().text("image", o.image).raw("corners", "[" + list + "]").str() + "\n";
    } else {
        for (std::size_t i = 0; i < corners.size(); ++i)
            out += "corner " + std::to_string(i) + ": (" + formatNumber(given[i].x) + ", " +
                   formatNumber(given[i].y) + ") -> (" + formatFixed(corners[i].x, 4) + ", " +
                   formatFixed(corners[i].y, 4) + ")\n";
    }
    if (!printOut(out)) throw ToolError(stdoutError());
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
    addMaxPixelsOption(*cmd, o->maxPixels);
    cmd->callback([o] { finishWith(runCorners(*o)); });
}

}  // namespace tqcv::tool
