// The camera file: its text as cv::FileStorage writes it, and its reading, every key checked for
// its type, range and count.
//
// The text is parsed by the library (text_tree.hpp) rather than by cv::FileStorage, whose parser
// cannot be trusted with hostile text: deep nesting overflows its stack and some short inputs
// never return.
#include "calibration/camera_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>

#include "calibration/text_reader.hpp"
#include "platform/filename.hpp"

namespace tqcv {
namespace detail {
namespace {

// A number as OpenCV writes it: decimal integers and reals, and .Nan, .Inf, -.Inf.
bool numberOf(const TextNode& node, double& value) {
    // Quoted text is refused even when it spells a number, so "5" in quotes is a string to every
    // caller. On failure `value` is not to be relied on: the callers test the result first.
    if (node.kind != TextNode::Kind::Scalar || node.quoted) return false;
    std::string_view t = node.text;
    // std::from_chars takes a leading '-' but no leading '+', so the plus is dropped here and the
    // minus is left in `t` for it.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const bool negative = !t.empty() && t.front() == '-';
    // The lower-case copy leaves out the sign, so one comparison serves both signs and any case:
    // "-.Inf" becomes ".inf" with `negative` set and gives -HUGE_VAL.
    std::string lower(t.substr(negative ? 1 : 0));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".nan" || lower == "nan") {
        value = std::nan("");
        return true;
    }
    if (lower == ".inf" || lower == "inf") {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (t.empty()) return false;
    // std::from_chars ignores the locale and skips no blanks. The end pointer must reach the end
    // of the text: "12px" stops at 'p' and is refused, while "5." is used up whole and gives 5. A
    // value too large for a double comes back as an error code and is refused too.
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    return result.ec == std::errc() && result.ptr == t.data() + t.size();
}

// A standard deviation as the library writes it: finite and 0 or more, or NaN where it is
// not known.
bool deviation(double v) { return std::isnan(v) || (v >= 0 && std::isfinite(v)); }

// A setting's name as a key of every format: a letter or '_', then letters, digits and '_'.
bool settingKey(const std::string& name) {
    // Plain ranges rather than std::isalpha, so that the answer does not depend on the locale and
    // bytes above 0x7f are no letters.
    const auto letter = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    };
    return !name.empty() && letter(name[0]) && std::all_of(name.begin(), name.end(), [&](char ch) {
        return letter(ch) || (ch >= '0' && ch <= '9');
    });
}

// Checks of one file's keys, each failure a message naming the file, the line and the key.
class CameraReader {
public:
    // Both arguments are kept as references, so the tree and the name must outlive the reader.
    CameraReader(const TextNode& root, const std::string& name) : m_root(root), m_name(name) {}

    // Fills `c` as it goes and appends to its lists, so `c` must start out fresh; after a failure
    // it may be partly filled and is to be thrown away. Optional keys that are absent leave the
    // fields of `c` as they were.
    bool read(CameraCalibration& c) {
        // An empty document is a scalar with no text. It is let past the map check so that the
        // user is told which key is lacking rather than that the file is no map.
        const bool empty = m_root.kind == TextNode::Kind::Scalar && m_root.text.empty();
        if (m_root.kind != TextNode::Kind::Map && !empty)
            return fail(m_root, "is not a map of keys");
        // This has to come first: whole(), cameraMatrix() and distortion() dereference what find()
        // returns, and for these four keys nothing else checks that it is not null.
        for (const char* key :
             {"image_width", "image_height", "camera_matrix", "distortion_coefficients"})
            if (empty || !find(key))
                return fail(m_root,
                            "lacks camera_matrix, distortion_coefficients, image_width or "
                            "image_height (no " +
                                std::string(key) + ")");
        if (!whole("image_width", 1, kMaxCameraImageSide, c.imageSize.width) ||
            !whole("image_height", 1, kMaxCameraImageSide, c.imageSize.height))
            return false;
        // distortion() must run before model(), which holds the number of coefficients against the
        // camera model.
        if (!cameraMatrix(c.cameraMatrix) || !distortion(c.distortion) || !model(c) || !board(c))
            return false;
        // The find() guards the null dereference inside whole(); real() needs the same guard
        // further down.
        if (find("board_width") && !whole("board_width", 0, kMaxBoardCorners, c.pattern.width))
            return false;
        if (find("board_height") && !whole("board_height", 0, kMaxBoardCorners, c.pattern.height))
            return false;
        // Dividing keeps the test free of int overflow, which multiplying the two sides could
        // cause. With a limit of 100 and a width of 7, 100 / 7 is 14, so a height of 14 passes (98
        // corners) and 15 is refused (105). cornerIds() later relies on this bound when it takes
        // the pattern's area.
        if (c.pattern.width > 0 && c.pattern.height > kMaxBoardCorners / c.pattern.width)
            return fail(*find("board_height"), "board_width x board_height is above " +
                                                   std::to_string(kMaxBoardCorners) + " corners");
        if (find("square_size") && !real("square_size", c.square)) return false;
        if (find("flags") && !whole("flags", 0, INT_MAX, c.flags)) return false;
        if (find("avg_reprojection_error") && !real("avg_reprojection_error", c.rms)) return false;

        std::vector<double> perView, extrinsics;
        // Shared by the two matrices below; matrix() sets both afresh on each call.
        int rows = 0, cols = 0;
        if (const TextNode* n = find("per_view_reprojection_errors")) {
            if (!matrix(*n, "per_view_reprojection_errors", perView, rows, cols)) return false;
            // A plain sequence counts as one column, and a matrix may lie either way. An empty one
            // passes whatever its shape, and means that no errors are recorded.
            if (rows != 1 && cols != 1 && !perView.empty())
                return fail(*n, "per_view_reprojection_errors is not one row or column");
            // The test is written as !(e >= 0) because a comparison with NaN is false: e < 0 would
            // let NaN through.
            for (double e : perView)
                if (!(e >= 0) || !std::isfinite(e))
                    return fail(*n, "per_view_reprojection_errors holds " + numberText(e) +
                                        ", not a finite error of 0 or more");
        }
        if (const TextNode* n = find("extrinsic_parameters")) {
            if (!matrix(*n, "extrinsic_parameters", extrinsics, rows, cols)) return false;
            // A plain sequence has one column, so poses are accepted only as a matrix with rows
            // and cols, unless there are none.
            if (!extrinsics.empty() && cols != 6)
                return fail(*n, "extrinsic_parameters has " + std::to_string(cols) +
                                    " columns, not 6 (a rotation and a translation per view)");
            for (double e : extrinsics)
                if (!std::isfinite(e))
                    return fail(*n, "extrinsic_parameters holds " + numberText(e) +
                                        ", not a finite number");
            // The two are compared only when both hold something, since either may be left out. 18
            // numbers are 3 views, so 3 errors must stand beside them.
            if (!perView.empty() && !extrinsics.empty() && perView.size() != extrinsics.size() / 6)
                return fail(*n, "extrinsic_parameters has " +
                                    std::to_string(extrinsics.size() / 6) +
                                    " views, per_view_reprojection_errors " +
                                    std::to_string(perView.size()));
        }
        c.perViewErrors = perView;
        // matrix() has made sure that the count is rows x 6, so no numbers are left over. Each row
        // is a rotation and then a translation, the order in which cameraText() writes them: 12
        // numbers give poses at v = 0 and v = 6.
        for (std::size_t v = 0; v + 6 <= extrinsics.size(); v += 6) {
            c.rotations.emplace_back(extrinsics[v], extrinsics[v + 1], extrinsics[v + 2]);
            c.translations.emplace_back(extrinsics[v + 3], extrinsics[v + 4], extrinsics[v + 5]);
        }
        // Last, because views() compares its entries with the poses just stored and its corner ids
        // with the board's size.
        return record(c);
    }

    const std::string& error() const { return m_error; }

private:
    // What the library writes beside OpenCV's keys: the intrinsics' standard deviations, one
    // record per view, the held-out error, the projection uncertainty and the settings.
    bool record(CameraCalibration& c) {
        if (const TextNode* n = find("std_deviations_intrinsics")) {
            int rows = 0, cols = 0;
            if (!matrix(*n, "std_deviations_intrinsics", c.intrinsicsStdDev, rows, cols))
                return false;
            if (rows != 1 && cols != 1 && !c.intrinsicsStdDev.empty())
                return fail(*n, "std_deviations_intrinsics is not one row or column");
            // Unlike the reprojection errors, a deviation may be NaN, which stands for one that is
            // not known; infinities and negative values are still refused.
            for (double e : c.intrinsicsStdDev)
                if (!deviation(e))
                    return fail(*n, "std_deviations_intrinsics holds " + numberText(e) +
                                        ", not a standard deviation (finite, 0 or more, or .nan)");
        }
        // Must come before the overall held-out error, whose check looks at the errors per view
        // that this call collects.
        if (const TextNode* n = find("views"); n && !views(*n, c)) return false;
        // The overall error and the errors per view go together: either both are in the file or
        // neither is. An overall error beside an empty list of views is refused as well.
        if (const TextNode* n = find("avg_held_out_reprojection_error")) {
            if (c.heldOut.perView.empty())
                return fail(*n,
                            "avg_held_out_reprojection_error without the views' held_out_error");
            if (!real("avg_held_out_reprojection_error", c.heldOut.overall)) return false;
        } else if (!c.heldOut.perView.empty()) {
            // find() cannot return null here, as only views() fills the list of held-out errors.
            return fail(*find("views"),
                        "the views' held_out_error without "
                        "avg_held_out_reprojection_error");
        }
        if (const TextNode* n = find("projection_uncertainty");
            n && !uncertainty(*n, c.uncertainty))
            return false;
        if (const TextNode* n = find("settings")) {
            if (n->kind != TextNode::Kind::Map)
                return fail(*n, "settings is " + shown(*n) + ", not a map");
            for (const auto& [key, value] : n->members) {
                if (!settingKey(key))
                    return fail(value, "setting name '" + excerpt(key) + "' is not a key");
                if (value.kind != TextNode::Kind::Scalar)
                    return fail(
                        value, "setting " + excerpt(key) + " is " + shown(value) + ", not a value");
                // The value is kept as its text and not parsed, so a number such as 0.50 keeps its
                // spelling.
                c.settings.emplace_back(key, value.text);
            }
        }
        return true;
    }

    // camera_model, when there: "pinhole" or "fisheye", the latter with its four coefficients.
    bool model(CameraCalibration& c) {
        const TextNode* n = find("camera_model");
        // Files without the key keep the model that `c` started with; cameraText() leaves the key
        // out for the pinhole model.
        if (!n) return true;
        if (n->kind != TextNode::Kind::Scalar)
            return fail(*n, "camera_model is " + shown(*n) + ", not pinhole or fisheye");
        for (CameraModel m : {CameraModel::Pinhole, CameraModel::Fisheye})
            if (n->text == cameraModelName(m)) c.model = m;
        // This is how an unknown name is found: if the loop matched nothing, c.model still has its
        // earlier value, whose name differs from the text. With "fish" no model matches, so the
        // comparison fails and the file is refused.
        if (n->text != cameraModelName(c.model))
            return fail(*n, "camera_model '" + excerpt(n->text) + "' is not pinhole or fisheye");
        // distortion() allows several counts, so a fisheye file with 5 coefficients gets as far as
        // this and is refused here.
        if (c.model == CameraModel::Fisheye && c.distortion.size() != 4)
            return fail(*find("distortion_coefficients"),
                        "distortion_coefficients holds " + std::to_string(c.distortion.size()) +
                            " numbers, and the fisheye model has 4 (k1 to k4)");
        return true;
    }

    // board_kind and circle_diameter, when there.
    bool board(CameraCalibration& c) {
        if (const TextNode* n = find("board_kind")) {
            // A map or a sequence never sets this, so a node of the wrong kind and an unknown name
            // end in the same message.
            bool known = false;
            for (BoardKind k : {BoardKind::Chessboard, BoardKind::Circles,
                                BoardKind::AsymmetricCircles, BoardKind::Charuco})
                if (n->kind == TextNode::Kind::Scalar && n->text == boardKindName(k))
                    c.kind = k, known = true;
            if (!known)
                return fail(*n, "board_kind is " + shown(*n) +
                                    ", not chessboard, circles, acircles or charuco");
        }
        if (find("circle_diameter") && !real("circle_diameter", c.circleDiameter)) return false;
        return true;
    }

    // The items of a sequence of numbers, one by one, until `visit` is false: a sequence's
    // nodes, or the numbers of a scalar's text, as XML writes them (a single number is a
    // sequence of one). False when a visit was.
    template <class Visit>
    static bool eachItem(const TextNode& n, Visit visit) {
        // A map is neither case and would be read as text, so callers turn maps away before they
        // call this.
        if (n.kind == TextNode::Kind::Sequence) {
            for (const TextNode& item : n.items)
                if (!visit(item)) return false;
            return true;
        }
        std::size_t at = 0;
        const std::string& t = n.text;
        while (at < t.size()) {
            const std::size_t end = t.find_first_of(" \t\r\n", at);
            // With no further blank, `end` is npos and substr takes the rest. "1 2  3" gives the
            // tokens 1, 2, an empty one between the two blanks, and 3; the empty one is skipped.
            // Each token becomes a node with the scalar's line, so that a message about it can
            // still name a line.
            const std::string token = t.substr(at, end == std::string::npos ? end : end - at);
            if (!token.empty() && !visit(scalarNode(token, false, n.line))) return false;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return true;
    }

    // A view's corner_ids: the board's corners it holds, increasing, each below the board's
    // corner count.
    bool cornerIds(const TextNode& n, cv::Size pattern, std::vector<int>& ids) {
        if (n.kind == TextNode::Kind::Map)
            return fail(n, "a view's corner_ids is " + shown(n) + ", not a sequence of ids");
        return eachItem(n, [&](const TextNode& item) {
            double v = 0;
            // The area is 0 when the file gives no board size; the ids then have no upper limit
            // from the board, and only the last bound in the test below holds them.
            const int limit = pattern.area();
            // NaN differs from its own floor and so fails the second test; an infinity equals its
            // floor and is caught by the bounds. All this must hold before the cast to int, which
            // is undefined for a value that does not fit.
            if (!numberOf(item, v) || v != std::floor(v) || v < 0 || (limit > 0 && v >= limit) ||
                v > kMaxBoardCorners * double(kMaxBoardCorners))
                return fail(item, "a view's corner id is " + shown(item) +
                                      ", not a corner of the board (0 to " +
                                      std::to_string(limit - 1) + ")");
            const int id = static_cast<int>(v);
            // Strictly increasing, so a repeated id is refused too: 0, 4, 4 fails at the second 4.
            // Only the last id needs comparing, because those before it are already in order.
            if (!ids.empty() && id <= ids.back())
                return fail(item, "a view's corner ids do not increase at " + shown(item));
            ids.push_back(id);
            return true;
        });
    }

    // One record per view: the image's name, the held-out error and (for a board seen in part)
    // the ids of its corners, the same keys in each.
    bool views(const TextNode& n, CameraCalibration& c) {
        const std::size_t poses = c.rotations.size();
        if (n.kind != TextNode::Kind::Sequence)
            return fail(n, "views is " + shown(n) + ", not a sequence of views");
        // Without poses there is nothing to count against, and any number of entries is accepted.
        if (poses > 0 && n.items.size() != poses)
            return fail(n, "views has " + std::to_string(n.items.size()) +
                               " entries, extrinsic_parameters " + std::to_string(poses));
        bool names = false, held = false, identified = false;
        for (const TextNode& view : n.items) {
            if (view.kind != TextNode::Kind::Map)
                return fail(view, "a view in views is " + shown(view) + ", not a map");
            const TextNode* image = member(view, "image");
            const TextNode* error = member(view, "held_out_error");
            const TextNode* ids = member(view, "corner_ids");
            // The first view decides which keys are expected, and each later view must have just
            // those. The lists filled below therefore hold either no entry or one per view, and
            // index v means the same view in all of them.
            if (&view != &n.items.front() &&
                (names != !!image || held != !!error || identified != !!ids))
                return fail(view, "the views do not all have the same keys");
            names = image != nullptr;
            held = error != nullptr;
            identified = ids != nullptr;
            if (ids) {
                // The entry is added before the ids are read, so a view with an empty corner_ids
                // still takes its place and the views after it keep their index.
                c.viewIds.emplace_back();
                if (!cornerIds(*ids, c.pattern, c.viewIds.back())) return false;
            }
            if (image) {
                if (image->kind != TextNode::Kind::Scalar)
                    return fail(*image, "a view's image is " + shown(*image) + ", not a name");
                c.viewNames.push_back(image->text);
            }
            if (error) {
                double e = 0;
                if (!numberOf(*error, e) || !(e >= 0) || !std::isfinite(e))
                    return fail(*error, "a view's held_out_error is " + shown(*error) +
                                            ", not a finite error of 0 or more");
                c.heldOut.perView.push_back(e);
            }
        }
        return true;
    }

    // The projection uncertainty's summary: every key, each a standard deviation (the distance
    // finite), the centre's known.
    bool uncertainty(const TextNode& n, ProjectionUncertainty& u) {
        if (n.kind != TextNode::Kind::Map)
            return fail(n, "projection_uncertainty is " + shown(n) + ", not a map");
        // Pairs each key with the field that receives it, so the loop writes straight into `u`. A
        // failure can leave `u` half filled, which does no harm as the whole calibration is then
        // dropped.
        const std::pair<const char*, double*> keys[] = {
            {"distance", &u.distance},      {"centre", &u.centre},
            {"top_left", &u.topLeft},       {"top_right", &u.topRight},
            {"bottom_left", &u.bottomLeft}, {"bottom_right", &u.bottomRight}};
        for (const auto& [key, value] : keys) {
            const TextNode* k = member(n, key);
            // The order matters: `k` is tested for null before it is read. Where the key is
            // missing, the message falls back to the line of the map. NaN is accepted for the
            // deviations but not for the distance.
            if (!k || !numberOf(*k, *value) || !deviation(*value) ||
                (value == &u.distance && std::isnan(*value)))
                return fail(k ? *k : n, std::string("projection_uncertainty's ") + key +
                                            (k ? " is " + shown(*k) : std::string(" is missing")) +
                                            ", not a finite number of 0 or more");
        }
        if (!u.known()) return fail(n, "projection_uncertainty has no value at the centre");
        return true;
    }

    static const TextNode* member(const TextNode& map, const char* name) {
        // A linear search; if a key is there twice, the first one counts. The pointer returned
        // points into the tree and lives as long as it does.
        for (const auto& m : map.members)
            if (m.first == name) return &m.second;
        return nullptr;
    }

    const TextNode& m_root;
    const std::string& m_name;
    // Empty until a check fails; read it only after read() has returned false.
    std::string m_error;

    bool fail(const TextNode& at, const std::string& why) {
        // The result is false every time, so that a check can set the message and leave in one
        // statement, `return fail(...)`, and its callers just pass the false on.
        m_error = m_name + " line " + std::to_string(at.line) + ": " + why;
        return false;
    }

    const TextNode* find(const char* key) const {
        for (const auto& m : m_root.members)
            if (m.first == key) return &m.second;
        return nullptr;
    }

    static std::string numberText(double v) {
        char text[32];
        // 17 significant digits tell any two doubles apart, so a value just outside a limit is not
        // shown rounded to the limit. The longest such text has 24 characters, which fits the
        // buffer.
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    static std::string shown(const TextNode& n) {
        if (n.kind == TextNode::Kind::Map) return "a map";
        if (n.kind == TextNode::Kind::Sequence) return "a sequence";
        return "'" + excerpt(n.text) + "'";
    }

    bool whole(const char* key, long long low, long long high, int& out) {
        // The key must be there: callers check with find() first, as a null pointer would be
        // dereferenced here.
        const TextNode& n = *find(key);
        double v = 0;
        // The range test is negated as a whole so that NaN fails it. The number may be written as
        // a real: 640. passes as 640, while 640.5 differs from its floor and is refused. The cast
        // below is then exact, the limits being within int.
        if (!numberOf(n, v) || !(v >= double(low) && v <= double(high)) || v != std::floor(v))
            return fail(n, std::string(key) + " is " + shown(n) + ", not a whole number from " +
                               std::to_string(low) + " to " + std::to_string(high));
        out = static_cast<int>(v);
        return true;
    }

    // A finite number of 0 or more.
    bool real(const char* key, double& out) {
        const TextNode& n = *find(key);
        // Parsed into a local, so `out` changes only when the value has passed.
        double v = 0;
        if (!numberOf(n, v) || !(v >= 0) || !std::isfinite(v))
            return fail(
                n, std::string(key) + " is " + shown(n) + ", not a finite number of 0 or more");
        out = v;
        return true;
    }

    // The numbers of an OpenCV matrix (rows, cols, dt, data) or of a plain sequence (a column).
    bool matrix(const TextNode& n, const std::string& key, std::vector<double>& values, int& rows,
                int& cols) {
        values.clear();
        const TextNode* data = &n;
        // -1 marks a node that states no shape; the row count is then taken from the numbers once
        // they are read.
        rows = -1;
        cols = 1;
        if (n.kind == TextNode::Kind::Map) {
            const auto member = [&n](const char* name) -> const TextNode* {
                for (const auto& m : n.members)
                    if (m.first == name) return &m.second;
                return nullptr;
            };
            const TextNode *r = member("rows"), *c = member("cols"), *dt = member("dt");
            data = member("data");
            double rv = 0, cv = 0;
            if (!r || !c || !data) return fail(n, key + " is a map without rows, cols and data");
            // The bound of 1e8 has to be tested before the casts, as it keeps both values within
            // int. The negated ranges also refuse NaN.
            if (!numberOf(*r, rv) || !numberOf(*c, cv) || !(rv >= 0 && rv <= 1e8) ||
                !(cv >= 0 && cv <= 1e8) || rv != std::floor(rv) || cv != std::floor(cv))
                return fail(n, key + ": rows and cols are not whole numbers");
            rows = static_cast<int>(rv);
            cols = static_cast<int>(cv);
            // dt may be absent. A text of more than one character, such as "3d" for three
            // channels, is refused because the count below takes one number per element. The
            // letter is only checked; the numbers are read as doubles whatever it says.
            if (dt && (dt->kind != TextNode::Kind::Scalar || dt->text.size() != 1 ||
                       std::strchr("ucwsifd", dt->text[0]) == nullptr))
                return fail(*dt, key + ": dt " + shown(*dt) +
                                     " is not one channel of u, c, w, s, i, f or d");
        }
        // NaN and infinities are let in here, since some keys allow them; each caller applies its
        // own rule to the values.
        const auto add = [&](const TextNode& item) {
            double v = 0;
            if (!numberOf(item, v))
                return fail(item, key + " holds " + shown(item) + ", not a number");
            values.push_back(v);
            return true;
        };
        // eachItem() would take a map for text, so it is refused first.
        if (data->kind == TextNode::Kind::Map)
            return fail(*data, key + " holds a map where numbers were expected");
        if (!eachItem(*data, add)) return false;
        if (rows < 0) {
            // A plain sequence of 5 numbers becomes 5 x 1, `cols` having been set to 1 at the
            // start.
            rows = static_cast<int>(values.size());
        } else if (static_cast<double>(rows) * cols != static_cast<double>(values.size())) {
            // The product was taken in double because two sides of up to 1e8 overflow int. A 0 x 0
            // matrix without numbers passes and leaves `values` empty.
            return fail(*data, key + " is " + std::to_string(rows) + " x " + std::to_string(cols) +
                                   " but holds " + std::to_string(values.size()) + " numbers");
        }
        return true;
    }

    bool cameraMatrix(cv::Matx33d& out) {
        const TextNode& n = *find("camera_matrix");
        std::vector<double> v;
        int rows = 0, cols = 0;
        if (!matrix(n, "camera_matrix", v, rows, cols)) return false;
        // Nine numbers in 3 rows are the usual matrix; 9 rows are a plain sequence, read row by
        // row. A 1 x 9 matrix is refused.
        if (v.size() != 9 || (rows != 3 && rows != 9))
            return fail(n, "camera_matrix is " + std::to_string(rows) + " x " +
                               std::to_string(cols) + ", not 3 x 3");
        for (double e : v)
            if (!std::isfinite(e))
                return fail(n, "camera_matrix holds " + numberText(e) + ", not a finite number");
        // The values are row by row, so v[0] and v[4] lie on the diagonal. They are known to be
        // finite by now, which leaves only zero and negative values to refuse.
        if (!(v[0] > 0) || !(v[4] > 0))
            return fail(n, "camera_matrix has fx " + numberText(v[0]) + " and fy " +
                               numberText(v[4]) + "; both must be above 0");
        // The comparisons are exact, as these elements are constants and not results. The skew
        // v[1] and the centre v[2], v[5] may have any finite value.
        if (v[3] != 0 || v[6] != 0 || v[7] != 0 || v[8] != 1)
            return fail(n, "camera_matrix is not of the form [fx s cx; 0 fy cy; 0 0 1]");
        // The constructor copies nine values row by row, so `out` does not depend on the local
        // vector.
        out = cv::Matx33d(v.data());
        return true;
    }

    bool distortion(std::vector<double>& out) {
        const TextNode& n = *find("distortion_coefficients");
        std::vector<double> v;
        int rows = 0, cols = 0;
        if (!matrix(n, "distortion_coefficients", v, rows, cols)) return false;
        if (rows != 1 && cols != 1)
            return fail(n, "distortion_coefficients is not one row or column");
        const std::size_t counts[] = {4, 5, 8, 12, 14};
        // This also refuses an empty list, which passes the shape test above when it comes as a
        // plain sequence.
        if (std::find(std::begin(counts), std::end(counts), v.size()) == std::end(counts))
            return fail(n, "distortion_coefficients holds " + std::to_string(v.size()) +
                               " numbers, not 4, 5, 8, 12 or 14 (OpenCV's models)");
        for (double e : v)
            if (!std::isfinite(e))
                return fail(
                    n, "distortion_coefficients holds " + numberText(e) + ", not a finite number");
        out = v;
        return true;
    }
};
cv::Mat column(const std::vector<double>& values) {
    // The `true` makes the matrix copy the numbers, so it stays valid whatever happens to the
    // vector.
    return cv::Mat(values, true).reshape(1, static_cast<int>(values.size()));
}

}  // namespace

// A name as the file can hold it: cv::FileStorage drops a blank or a quote at either end of a
// string, and control characters, double quotes and bytes that are not UTF-8 do not survive
// every format; each of those becomes '?'.
std::string storedName(const std::string& name) {
    std::string out = name;
    const std::size_t n = out.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const std::size_t length = utf8Length(out, i);
        // A byte that starts no valid character is replaced alone, and the scan goes on at the
        // very next byte, so a good character right after it is kept.
        if (length == 0) {
            out[i++] = '?';
            continue;
        }
        // Only single-byte characters are tested, so the bytes of a longer character are left
        // whole. Each replacement is one byte for one, which keeps `n` and the positions right:
        // a"b becomes a?b.
        if (length == 1 && (c < 0x20 || c == 0x7f || c == '"')) out[i] = '?';
        i += length;
    }
    // For an empty name n - 1 wraps round to a huge index, and the test of n comes first so that
    // it is never used. Blanks and single quotes inside the name stay: " left cam'" becomes "?left
    // cam?".
    for (const std::size_t end : {std::size_t(0), n - 1})
        if (n > 0 && (out[end] == ' ' || out[end] == '\'' || out[end] == '\t')) out[end] = '?';
    return out;
}

// Why the library's own keys cannot be written as they stand: the views' names and held-out
// errors counted unlike each other or the poses, a held-out error that is not finite, a
// setting whose name is no key (a letter or '_', then letters, digits and '_') or repeats one.
std::string recordFault(const CameraCalibration& c) {
    // An empty result means that no fault was found; cameraText() throws on any other. Each list
    // may be empty, but those that are not must agree on the number of views.
    const std::size_t names = c.viewNames.size(), held = c.heldOut.perView.size();
    if (names > 0 && held > 0 && names != held)
        return std::to_string(names) + " view names for " + std::to_string(held) +
               " held-out errors";
    const std::size_t ids = c.viewIds.size();
    // Names and errors, if both are there, are equal in number by now, so the larger count is that
    // of whichever is there. 3 names, no errors and 2 lists of ids are refused as 2 against 3.
    if (ids > 0 && std::max(names, held) > 0 && ids != std::max(names, held))
        return std::to_string(ids) + " views' corner ids for " +
               std::to_string(std::max(names, held)) + " views";
    const std::size_t views = std::max({names, held, ids});
    if (views > 0 && !c.rotations.empty() && views != c.rotations.size())
        return std::to_string(views) + " views recorded for " + std::to_string(c.rotations.size()) +
               " poses";
    for (double e : c.heldOut.perView)
        if (!(e >= 0) || !std::isfinite(e)) return "a held-out error is not finite";
    // Checked only beside errors per view, because without them the overall error is not written.
    if (held > 0 && (!(c.heldOut.overall >= 0) || !std::isfinite(c.heldOut.overall)))
        return "the overall held-out error is not finite";
    const ProjectionUncertainty& u = c.uncertainty;
    // Values that are not known are not written, so they are not checked. As in the reader, NaN
    // passes for the deviations but not for the distance.
    if (u.known() && (!(u.distance >= 0) || !std::isfinite(u.distance) || !deviation(u.topLeft) ||
                      !deviation(u.topRight) || !deviation(u.bottomLeft) ||
                      !deviation(u.bottomRight) || !deviation(u.centre)))
        return "the projection uncertainty holds a value that is no standard deviation";
    for (std::size_t i = 0; i < c.settings.size(); ++i) {
        const std::string& name = c.settings[i].first;
        if (!settingKey(name)) return "setting name '" + name + "' is not a key";
        // Compares each name with those before it, so the second of two equal names is the one
        // that is caught.
        for (std::size_t j = 0; j < i; ++j)
            if (c.settings[j].first == name) return "setting " + name + " is given twice";
    }
    return {};
}

const char* fileFormat(const std::string& path) {
    // Only the end of the path counts, and anything that is neither XML nor JSON, a path without
    // an extension included, is taken as YAML. The strings returned are literals, so the caller
    // need not keep or free them.
    tqsdll::FileName name(path.c_str());
    if (name.endsWith(".xml")) return ".xml";
    if (name.endsWith(".json")) return ".json";
    return ".yml";
}

std::string cameraText(const CameraCalibration& c, const char* format) {
    // Checked before anything is written; a fault is thrown as a cv::Exception, so no partial text
    // is returned.
    const std::string inconsistent = recordFault(c);
    if (!inconsistent.empty()) CV_Error(cv::Error::StsBadArg, inconsistent);
    // With MEMORY nothing goes to disk: the first argument serves only to choose the format by its
    // extension.
    cv::FileStorage fs(format, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "image_width" << c.imageSize.width;
    fs << "image_height" << c.imageSize.height;
    fs << "board_width" << c.pattern.width;
    fs << "board_height" << c.pattern.height;
    fs << "square_size" << c.square;
    fs << "flags" << c.flags;
    // Absent for the pinhole model, so that files of that model stay as OpenCV's sample writes
    // them.
    if (c.model != CameraModel::Pinhole) fs << "camera_model" << cameraModelName(c.model);
    // Likewise absent for a chequerboard.
    if (c.kind != BoardKind::Chessboard) fs << "board_kind" << boardKindName(c.kind);
    if (c.circleDiameter > 0) fs << "circle_diameter" << c.circleDiameter;
    fs << "camera_matrix" << cv::Mat(c.cameraMatrix);
    fs << "distortion_coefficients" << column(c.distortion);
    fs << "avg_reprojection_error" << c.rms;
    fs << "per_view_reprojection_errors" << column(c.perViewErrors);
    // Poses are written only when each rotation has its translation; otherwise the key is left
    // out.
    if (!c.rotations.empty() && c.rotations.size() == c.translations.size()) {
        // One row per view. The type must stay CV_64F, as at<double> below does not convert.
        cv::Mat extrinsics(static_cast<int>(c.rotations.size()), 6, CV_64F);
        for (int v = 0; v < extrinsics.rows; ++v)
            for (int k = 0; k < 3; ++k) {
                // Columns 0 to 2 hold the rotation and 3 to 5 the translation, the order in which
                // CameraReader::read() takes them apart.
                extrinsics.at<double>(v, k) = c.rotations[v][k];
                extrinsics.at<double>(v, k + 3) = c.translations[v][k];
            }
        fs << "extrinsic_parameters" << extrinsics;
    }
    if (!c.intrinsicsStdDev.empty())
        fs << "std_deviations_intrinsics" << column(c.intrinsicsStdDev);
    // recordFault() has made the lists that are not empty equal in length, so the largest count is
    // that of each of them.
    const std::size_t views =
        std::max({c.viewNames.size(), c.heldOut.perView.size(), c.viewIds.size()});
    if (views > 0) {
        // One record per view, in the order of the rows above.
        fs << "views"
           << "[";
        for (std::size_t v = 0; v < views; ++v) {
            fs << "{";
            // cv::write, not <<, which takes a string that starts with a bracket for the
            // start or end of a structure.
            if (v < c.viewNames.size()) cv::write(fs, "image", storedName(c.viewNames[v]));
            // For a list that is not empty this holds for every v, and for an empty one for none.
            // Each record therefore has the same keys, which the reader insists on.
            if (v < c.heldOut.perView.size()) fs << "held_out_error" << c.heldOut.perView[v];
            if (v < c.viewIds.size()) {
                // The colon in "[:" asks for the compact form, with the ids on one line instead of
                // one line each.
                fs << "corner_ids"
                   << "[:";
                for (int id : c.viewIds[v]) fs << id;
                fs << "]";
            }
            fs << "}";
        }
        fs << "]";
    }
    // Written under the same condition as held_out_error in the records, since the reader refuses
    // either without the other.
    if (!c.heldOut.perView.empty()) fs << "avg_held_out_reprojection_error" << c.heldOut.overall;
    if (c.uncertainty.known()) {
        const ProjectionUncertainty& u = c.uncertainty;
        fs << "projection_uncertainty"
           << "{"
           << "distance" << u.distance << "centre" << u.centre << "top_left" << u.topLeft
           << "top_right" << u.topRight << "bottom_left" << u.bottomLeft << "bottom_right"
           << u.bottomRight << "}";
    }
    if (!c.settings.empty()) {
        fs << "settings"
           << "{";
        // The name was checked by recordFault() and goes out as it is, while the value passes
        // through storedName() and may come back with '?' for some characters.
        for (const auto& [name, value] : c.settings) cv::write(fs, name, storedName(value));
        fs << "}";
    }
    // Closes the storage and hands over the text, so nothing can be written to `fs` after this.
    return fs.releaseAndGetString();
}

// `error` may be null, and the message is then dropped; `calibration` must not be null, as it is
// written to without a check.
bool parseCameraText(std::string_view text, const std::string& name, CameraCalibration* calibration,
                     std::string* error) {
    TextNode root;
    std::string why;
    // Syntax comes first: the reader needs a complete tree, and a parse failure gets its message
    // from the parser instead.
    if (!parseStructuredText(text, &root, &why)) {
        if (error) *error = name + ": not a camera file: " + why;
        return false;
    }
    // Read into a fresh object and moved out only on success, so after a failure the caller's
    // calibration is untouched. The reader also counts on empty lists, because it appends to them.
    CameraCalibration c;
    CameraReader reader(root, name);
    if (!reader.read(c)) {
        if (error) *error = reader.error();
        return false;
    }
    *calibration = std::move(c);
    return true;
}

}  // namespace detail
}  // namespace tqcv
