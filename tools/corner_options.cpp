// Board sizes, corner methods and the quality threshold as the command line gives them.
#include "corner_options.hpp"

#include <cctype>

#include "errors.hpp"
#include "numbers.hpp"

namespace tqcv::tool {

namespace {

// Upper limit per side for chequerboards and circle grids, quoted in their error messages too.
// ChArUco sizes are not measured against it here; charucoLayoutFault judges those.
constexpr int kMaxBoardSide = 1000;

// Joins the table's names as prose: three names a, b, c become "a, b and c". The test for i == 0
// comes first, so a table of one name gets no " and ".
std::string methodList() {
    std::string text;
    const auto& methods = cornerMethods();
    for (std::size_t i = 0; i < methods.size(); ++i)
        text += (i == 0                    ? ""
                 : i + 1 == methods.size() ? " and "
                                           : ", ") +
                std::string(methods[i].name);
    return text;
}

}  // namespace

// Two library names lead to --max-iter, because the iteration limit can be reported under either
// field. A new option that sets a library field needs its row here, or messages keep the field's
// name.
std::string optionReason(const std::string& reason) {
    static const std::vector<SettingName> kNames = {{"win", "--win"},
                                                    {"maxIterations", "--max-iter"},
                                                    {"criteria.maxCount", "--max-iter"},
                                                    {"criteria.epsilon", "--epsilon"}};
    return renameSetting(reason, kNames);
}

// For "9x6" the separator is at 1, so "9" and "6" are parsed apart. The missing separator is
// tested before either substr: with npos, x + 1 wraps to 0 and the whole text would be taken as
// the rows. The limits are read last, once both numbers are known to be set.
cv::Size parseBoard(const std::string& text, const std::string& option, int least) {
    std::size_t x = text.find_first_of("xX");
    int cols = 0, rows = 0;
    if (x == std::string::npos || !parseInt(text.substr(0, x), cols) ||
        !parseInt(text.substr(x + 1), rows) || cols < least || rows < least ||
        cols > kMaxBoardSide || rows > kMaxBoardSide)
        throw UsageError(option + " '" + text +
                         "': expected COLSxROWS, the inner corners per row and per column (" +
                         std::to_string(least) + " to " + std::to_string(kMaxBoardSide) +
                         " each), e.g. 9x6 for a board of 10 by 7 squares");
    return cv::Size(cols, rows);
}

namespace {

// "COLSxROWS:SQUARE:MARKER:DICT" of a ChArUco board.
BoardLayout parseCharuco(const std::string& text, const std::string& option,
                         const std::string& fields) {
    // Builds the error without throwing it, so each call site keeps a visible throw. The message
    // quotes the whole option text, not just the fields after the kind.
    const auto refuse = [&](const std::string& why) {
        return UsageError(option + " '" + text + "': " + why +
                          " (expected charuco:COLSxROWS:SQUARE:MARKER:DICT, e.g. "
                          "charuco:10x7:25:18:DICT_4X4_50)");
    };
    std::vector<std::string> parts;
    // Splits at each colon and keeps empty fields, so "10x7::18:D" still counts as four parts and
    // the fault is reported for the empty length rather than for the count. For
    // "10x7:25:18:DICT_4X4_50" the first colon is at 4, giving "10x7", and the search goes on from
    // 5. The last field has no colon after it and takes the rest.
    for (std::size_t at = 0;;) {
        const std::size_t colon = fields.find(':', at);
        parts.push_back(fields.substr(at, colon == std::string::npos ? colon : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (parts.size() != 4) throw refuse("give the squares, both lengths and the dictionary");
    BoardLayout layout;
    layout.kind = BoardKind::Charuco;
    // The separator is sought in the first field alone, since a dictionary name such as
    // DICT_4X4_50 has an X of its own.
    const std::size_t x = parts[0].find_first_of("xX");
    int cols = 0, rows = 0;
    if (x == std::string::npos || !parseInt(parts[0].substr(0, x), cols) ||
        !parseInt(parts[0].substr(x + 1), rows))
        throw refuse("'" + parts[0] + "' is not COLSxROWS squares");
    layout.charuco.squares = cv::Size(cols, rows);
    if (!parseDouble(parts[1], layout.charuco.squareLength) ||
        !parseDouble(parts[2], layout.charuco.markerLength))
        throw refuse("the square and the marker are lengths");
    layout.charuco.dictionary = parts[3];
    // The numbers have only been parsed so far; whether squares, lengths and dictionary make a
    // usable board is decided here, so the layout must be completely filled before this call and
    // not be returned without it.
    if (const std::string fault = charucoLayoutFault(layout.charuco); !fault.empty())
        throw refuse(fault);
    // Inner corners lie between squares, one fewer each way: 10x7 squares give a pattern of 9x6.
    layout.pattern = cv::Size(cols - 1, rows - 1);
    return layout;
}

}  // namespace

// The text before the first colon picks the kind, and a text without a colon is a chequerboard,
// which is the kind a new BoardLayout already has. `least` applies to that form alone: circle
// grids start at 2 and ChArUco boards have their own check.
BoardLayout parseBoardLayout(const std::string& text, const std::string& option, int least) {
    BoardLayout layout;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        layout.pattern = parseBoard(text, option, least);
        return layout;
    }
    // Cut at the first colon only, so the further colons of a ChArUco board stay in `size` for
    // parseCharuco to split.
    const std::string kind = text.substr(0, colon), size = text.substr(colon + 1);
    if (kind == boardKindName(BoardKind::Charuco)) return parseCharuco(text, option, size);
    // The kind is settled before the size is read, so an unknown kind is reported even when the
    // size is malformed as well. The chequerboard's own kind name is not accepted as a prefix; it
    // ends in the error below.
    if (kind == boardKindName(BoardKind::Circles))
        layout.kind = BoardKind::Circles;
    else if (kind == boardKindName(BoardKind::AsymmetricCircles))
        layout.kind = BoardKind::AsymmetricCircles;
    else
        throw UsageError(option + " '" + text + "': unknown board kind '" + kind +
                         "' (known: COLSxROWS for a chequerboard, circles:COLSxROWS, "
                         "acircles:COLSxROWS)");
    std::size_t x = size.find_first_of("xX");
    int cols = 0, rows = 0;
    if (x == std::string::npos || !parseInt(size.substr(0, x), cols) ||
        !parseInt(size.substr(x + 1), rows) || cols < 2 || rows < 2 || cols > kMaxBoardSide ||
        rows > kMaxBoardSide)
        throw UsageError(option + " '" + text + "': expected " + kind +
                         ":COLSxROWS, the circles per row and per column (2 to " +
                         std::to_string(kMaxBoardSide) + " each), e.g. " + kind +
                         (layout.kind == BoardKind::Circles ? ":8x6" : ":4x11"));
    layout.pattern = cv::Size(cols, rows);
    return layout;
}

// A ChArUco board is named by its squares, as the user typed it, and not by the pattern:
// charuco:10x7 reads "10x7 ChArUco board" although its pattern is 9x6.
std::string boardText(const BoardLayout& board) {
    const std::string size =
        std::to_string(board.pattern.width) + "x" + std::to_string(board.pattern.height);
    switch (board.kind) {
        case BoardKind::Circles:
            return size + " circle grid";
        case BoardKind::AsymmetricCircles:
            return size + " asymmetric circle grid";
        case BoardKind::Charuco:
            return std::to_string(board.charuco.squares.width) + "x" +
                   std::to_string(board.charuco.squares.height) + " ChArUco board";
        default:
            return size + " chequerboard";
    }
}

// The lookup gives null for a name it does not know, which has to be tested before info->method is
// read.
CornerMethod parseMethod(const std::string& text) {
    const CornerMethodInfo* info = findCornerMethod(text.c_str());
    if (!info)
        throw UsageError("--method '" + text + "': unknown method (known: " + methodList() + ")");
    return info->method;
}

// Searches the same table that parseMethod draws on. A value without a row gives "?" instead of an
// exception, so messages can still be put together.
std::string methodName(CornerMethod method) {
    for (const CornerMethodInfo& info : cornerMethods())
        if (info.method == method) return info.name;
    return "?";
}

// CLI11 writes into `method` while parsing, so the variable must outlive the parse. The name is
// taken as plain text here and checked later by parseMethod. The default is mentioned in the help
// only, as the table's first row; the caller has to give the variable its starting value.
CLI::Option* addMethodOption(CLI::App& command, std::string& method) {
    std::string help = "How the corners are refined:";
    for (const CornerMethodInfo& info : cornerMethods())
        help += std::string("\n  ") + info.name + ": " + info.description;
    help += "\n(default " + std::string(cornerMethods().front().name) + ")";
    return command.add_option("--method", method, help);
}

// `what` opens the help sentence and so must read as its subject. CLI11 checks the range during
// parsing, both ends included, and reports a bad value with its own exception, not a UsageError.
CLI::Option* addMinQualityOption(CLI::App& command, double& minQuality, const std::string& what) {
    return command
        .add_option("--min-quality", minQuality,
                    what +
                        " whose corner quality (the point-symmetry measure, -1 to 1) is below "
                        "Q fail (default " +
                        formatNumber(kMinCornerQuality) + "; -1 accepts all)")
        ->check(CLI::Range(-1.0, 1.0));
}

void addStopOptions(CLI::App& command, int& maxIter, double& epsilon) {
    // Used for the help text alone. The callers' variables are not set here; defaultMaxIter and
    // defaultEpsilon give matching starting values.
    const CornerOptions defaults;
    command
        .add_option("--max-iter", maxIter,
                    "Refinement iterations at most (default " +
                        std::to_string(defaults.maxIterations) + ")")
        ->check(CLI::Range(1, 100000));
    // Zero is allowed here, unlike for the iterations, which need at least one.
    command
        .add_option("--epsilon", epsilon,
                    "OpenCV's refinement stops below this move (default " +
                        formatNumber(defaults.criteria.epsilon) + ")")
        ->check(CLI::Range(0.0, 1000.0));
}

}  // namespace tqcv::tool
