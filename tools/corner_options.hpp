// What the corner and calibration commands share on their command lines: the board's size, the
// corner method and the quality threshold.
#ifndef TQCV_TOOLS_CORNER_OPTIONS_HPP
#define TQCV_TOOLS_CORNER_OPTIONS_HPP

#include <string>

#include <opencv2/core.hpp>

#include <CLI/CLI.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

namespace tqcv::tool {

/// "9x6" (or "9X6") as the board's inner corners per row and per column, each `least` to 1000:
/// kMinDetectableBoardSide for a board to be found in the image, 2 for one whose corners are
/// given. Throws UsageError naming the option otherwise.
cv::Size parseBoard(const std::string& text, const std::string& option, int least);

/// A board of --board: its kind and its size.
struct BoardLayout {
    BoardKind kind = BoardKind::Chessboard;
    cv::Size pattern;       ///< inner corners, or circles
    CharucoLayout charuco;  ///< a ChArUco board's squares, lengths and dictionary
};

/// "COLSxROWS" as a chequerboard (parseBoard with `least`), "circles:COLSxROWS" and
/// "acircles:COLSxROWS" as a symmetric and an asymmetric circle grid of that many circles per
/// row and per column (2 to 1000 each), "charuco:COLSxROWS:SQUARE:MARKER:DICT" as a ChArUco
/// board of COLSxROWS squares, SQUARE and MARKER long, markers of the dictionary DICT. Throws
/// UsageError naming the option otherwise.
BoardLayout parseBoardLayout(const std::string& text, const std::string& option, int least);

/// "9x6 chequerboard", "8x6 circle grid", "4x11 asymmetric circle grid" or "10x7 ChArUco
/// board".
std::string boardText(const BoardLayout& board);

/// The method of that name (letter case ignored); throws UsageError listing the methods.
CornerMethod parseMethod(const std::string& text);
/// The tool's name of a method ("symmetric", ...).
std::string methodName(CornerMethod method);

/// A reason of the library's corner and calibration functions with the setting it names (its
/// leading field name) written as the tool's option: "win 41 needs ..." becomes "--win 41
/// needs ...", "maxIterations: ..." becomes "--max-iter: ...".
std::string optionReason(const std::string& reason);

/// Adds --method with the library's table of methods in its help.
CLI::Option* addMethodOption(CLI::App& command, std::string& method);
/// Adds --min-quality Q (from -1 to 1) with the library's threshold as its default.
CLI::Option* addMinQualityOption(CLI::App& command, double& minQuality, const std::string& what);

/// --max-iter and --epsilon, the refinement's stopping rule, with the library's defaults
/// (CornerOptions), one for every command that refines corners.
void addStopOptions(CLI::App& command, int& maxIter, double& epsilon);

/// The library's defaults of the stopping rule.
inline int defaultMaxIter() { return CornerOptions().maxIterations; }
inline double defaultEpsilon() { return CornerOptions().criteria.epsilon; }

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_CORNER_OPTIONS_HPP
