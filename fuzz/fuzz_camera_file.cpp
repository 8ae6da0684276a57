// Fuzzes the camera file's reader: any bytes as a camera file, and calibrations of any values
// written as YAML, XML or JSON and read back.
// Invariants: no crash, sanitizer report, exception or hang (libFuzzer's timeout); a refused
// text leaves the calibration as it was and says why; an accepted one holds a usable camera
// (image size in range, a finite camera matrix with fx, fy above 0 and last row 0 0 1, 4, 5, 8,
// 12 or 14 finite distortion coefficients, finite extrinsics, views counted alike) that writes
// and reads back in every format, every value equal (bit for bit but the sign of a zero, which
// OpenCV's writer drops); a calibration written by the library is read back so when its values
// are usable and refused otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

#include "calibration/camera_file.hpp"
#include "fuzz_input.hpp"

namespace tqcv::fuzz {
namespace {

// Equal values; OpenCV's writer prints -0.0 as "0.", so a zero's sign does not survive the file,
// nor a NaN's payload (a standard deviation that is not known is any NaN).
bool same(double a, double b) {
    return a == b || std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool sameVector(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return false;
    return true;
}

bool sameVec3(const std::vector<cv::Vec3d>& a, const std::vector<cv::Vec3d>& b) {
    if (a.size() != b.size()) return false;
    for (size_t v = 0; v < a.size(); ++v)
        for (int k = 0; k < 3; ++k)
            if (!same(a[v][k], b[v][k])) return false;
    return true;
}

bool sameUncertainty(const ProjectionUncertainty& a, const ProjectionUncertainty& b) {
    if (!a.known() || !b.known()) return a.known() == b.known();
    return same(a.distance, b.distance) && same(a.centre, b.centre) && same(a.topLeft, b.topLeft) &&
           same(a.topRight, b.topRight) && same(a.bottomLeft, b.bottomLeft) &&
           same(a.bottomRight, b.bottomRight);
}

// What the reader keeps of a calibration, compared bit for bit.
bool sameCamera(const CameraCalibration& a, const CameraCalibration& b) {
    for (int k = 0; k < 9; ++k)
        if (!same(a.cameraMatrix.val[k], b.cameraMatrix.val[k])) return false;
    return a.imageSize == b.imageSize && a.pattern == b.pattern && same(a.square, b.square) &&
           a.flags == b.flags && same(a.rms, b.rms) && sameVector(a.distortion, b.distortion) &&
           sameVector(a.perViewErrors, b.perViewErrors) && sameVec3(a.rotations, b.rotations) &&
           sameVec3(a.translations, b.translations) &&
           sameVector(a.intrinsicsStdDev, b.intrinsicsStdDev) &&
           sameVector(a.heldOut.perView, b.heldOut.perView) &&
           (a.heldOut.perView.empty() || same(a.heldOut.overall, b.heldOut.overall)) &&
           sameUncertainty(a.uncertainty, b.uncertainty) && a.viewNames == b.viewNames &&
           a.settings == b.settings;
}

bool finite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// The reader's rules, stated on their own.
bool usable(const CameraCalibration& c) {
    const cv::Matx33d& k = c.cameraMatrix;
    const size_t n = c.distortion.size();
    bool ok = c.imageSize.width >= 1 && c.imageSize.height >= 1 &&
              c.imageSize.width <= detail::kMaxCameraImageSide &&
              c.imageSize.height <= detail::kMaxCameraImageSide && k(0, 0) > 0 && k(1, 1) > 0 &&
              k(1, 0) == 0 && k(2, 0) == 0 && k(2, 1) == 0 && k(2, 2) == 1 &&
              (n == 4 || n == 5 || n == 8 || n == 12 || n == 14) && finite(c.distortion) &&
              c.pattern.width >= 0 && c.pattern.height >= 0 &&
              c.pattern.width <= kMaxBoardCorners && c.pattern.height <= kMaxBoardCorners &&
              (c.pattern.width == 0 || c.pattern.height <= kMaxBoardCorners / c.pattern.width) &&
              std::isfinite(c.square) && c.square >= 0 && c.flags >= 0 && std::isfinite(c.rms) &&
              c.rms >= 0;
    for (double v : k.val) ok = ok && std::isfinite(v);
    for (double e : c.perViewErrors) ok = ok && std::isfinite(e) && e >= 0;
    for (size_t v = 0; v < c.rotations.size(); ++v)
        for (int j = 0; j < 3; ++j)
            ok = ok && std::isfinite(c.rotations[v][j]) && std::isfinite(c.translations[v][j]);
    if (!c.perViewErrors.empty() && !c.rotations.empty())
        ok = ok && c.perViewErrors.size() == c.rotations.size();
    // The library's own records: standard deviations finite and 0 or more or NaN; names and
    // held-out errors counted alike and as the poses; finite held-out errors; settings named
    // as keys, each once.
    const auto deviation = [](double v) { return std::isnan(v) || (v >= 0 && std::isfinite(v)); };
    for (double v : c.intrinsicsStdDev) ok = ok && deviation(v);
    const size_t names = c.viewNames.size(), held = c.heldOut.perView.size();
    if (names && held) ok = ok && names == held;
    if ((names || held) && !c.rotations.empty())
        ok = ok && std::max(names, held) == c.rotations.size();
    for (double e : c.heldOut.perView) ok = ok && std::isfinite(e) && e >= 0;
    if (held) ok = ok && std::isfinite(c.heldOut.overall) && c.heldOut.overall >= 0;
    const ProjectionUncertainty& u = c.uncertainty;
    if (u.known())
        ok = ok && std::isfinite(u.distance) && u.distance >= 0 && deviation(u.centre) &&
             deviation(u.topLeft) && deviation(u.topRight) && deviation(u.bottomLeft) &&
             deviation(u.bottomRight);
    for (size_t i = 0; i < c.settings.size(); ++i) {
        const std::string& name = c.settings[i].first;
        ok = ok && !name.empty() && !(name[0] >= '0' && name[0] <= '9');
        for (char ch : name)
            ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '_');
        for (size_t j = 0; j < i; ++j) ok = ok && c.settings[j].first != name;
    }
    return ok;
}

// A name as the file keeps it: every byte outside printable ASCII and well-formed UTF-8
// characters (shortest form, no surrogates, at most U+10FFFF), every double quote and a blank,
// tab or single quote at either end become '?'.
std::string kept(std::string name) {
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        size_t length = 0;
        unsigned code = 0, least = 0;
        if (c >= 0x20 && c < 0x7f && c != '"') {
            ++i;
            continue;
        }
        if (c >= 0xc2 && c < 0xe0) length = 2, code = c & 0x1f, least = 0x80;
        if (c >= 0xe0 && c < 0xf0) length = 3, code = c & 0x0f, least = 0x800;
        if (c >= 0xf0 && c < 0xf5) length = 4, code = c & 0x07, least = 0x10000;
        bool whole = length > 0 && i + length <= name.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(name[i + k]);
            whole = (d & 0xc0) == 0x80;
            code = code << 6 | (d & 0x3f);
        }
        whole = whole && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        if (!whole) {
            name[i++] = '?';
            continue;
        }
        i += length;
    }
    if (!name.empty()) {
        for (char* end : {&name.front(), &name.back()})
            if (*end == ' ' || *end == '\'') *end = '?';
    }
    return name;
}

// The calibration as the file should give it back.
CameraCalibration asKept(CameraCalibration c) {
    for (std::string& n : c.viewNames) n = kept(n);
    for (auto& setting : c.settings) setting.second = kept(setting.second);
    return c;
}

const char* const kFormats[] = {".yml", ".xml", ".json"};

void roundTrip(const CameraCalibration& c, const char* format) {
    std::string text;
    try {
        text = detail::cameraText(c, format);
    } catch (const cv::Exception&) {
        // writeCalibration reports this as "cannot encode"; it is for calibrations the file
        // cannot hold.
        require(!usable(c), "a usable calibration can be written");
        return;
    }
    CameraCalibration back;
    std::string error;
    const bool read = detail::parseCameraText(text, "'written'", &back, &error);
    if (usable(c)) {
        if (!read) std::fprintf(stderr, "%s\n%s\n", error.c_str(), text.c_str());
        require(read, "a usable calibration written by the library is read back");
        require(sameCamera(asKept(c), back), "the calibration reads back bit for bit");
    } else {
        require(!read && !error.empty(), "an unusable calibration is refused with a reason");
    }
}

double anyDouble(ByteReader& in) {
    switch (in.range(0, 5)) {
        case 0:
            return in.anyFloat();
        case 1: {
            const uint64_t bits = static_cast<uint64_t>(in.dword()) | (uint64_t(in.dword()) << 32);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 2:
            return in.range(-3, 3);
        default:
            return in.range(-1000000, 1000000) / 64.0;
    }
}

int anyInt(ByteReader& in) {
    switch (in.range(0, 3)) {
        case 0:
            return static_cast<int>(in.dword());
        case 1:
            return in.range(-2, 2);
        default:
            return in.range(0, 5000);
    }
}

// Up to 12 bytes of any value.
std::string anyText(ByteReader& in) {
    std::string text(static_cast<size_t>(in.range(0, 12)), '\0');
    for (char& ch : text) ch = static_cast<char>(in.range(0, 255));
    return text;
}

CameraCalibration anyCalibration(ByteReader& in) {
    CameraCalibration c;
    c.imageSize = cv::Size(anyInt(in), anyInt(in));
    c.pattern = cv::Size(anyInt(in), anyInt(in));
    c.square = anyDouble(in);
    c.flags = anyInt(in);
    const bool plainCamera = in.flag();
    c.cameraMatrix =
        plainCamera
            ? cv::Matx33d(anyDouble(in), 0, anyDouble(in), 0, anyDouble(in), anyDouble(in), 0, 0, 1)
            : cv::Matx33d(anyDouble(in), anyDouble(in), anyDouble(in), anyDouble(in), anyDouble(in),
                          anyDouble(in), anyDouble(in), anyDouble(in), anyDouble(in));
    const int counts[] = {0, 1, 4, 5, 8, 12, 14, 15};
    c.distortion.resize(static_cast<size_t>(counts[in.range(0, 7)]));
    for (double& d : c.distortion) d = anyDouble(in);
    c.rms = anyDouble(in);
    const int views = in.range(0, 4);
    c.perViewErrors.resize(static_cast<size_t>(in.flag() ? views : in.range(0, 4)));
    for (double& e : c.perViewErrors) e = anyDouble(in);
    for (int v = 0; v < views; ++v) {
        c.rotations.emplace_back(anyDouble(in), anyDouble(in), anyDouble(in));
        c.translations.emplace_back(anyDouble(in), anyDouble(in), anyDouble(in));
    }
    c.intrinsicsStdDev.resize(static_cast<size_t>(in.range(0, 3) * 6));
    for (double& d : c.intrinsicsStdDev) d = anyDouble(in);
    if (in.flag()) {
        c.viewNames.resize(static_cast<size_t>(in.flag() ? views : in.range(0, 4)));
        for (std::string& n : c.viewNames) n = anyText(in);
    }
    if (in.flag()) {
        c.heldOut.perView.resize(static_cast<size_t>(in.flag() ? views : in.range(0, 4)));
        for (double& e : c.heldOut.perView) e = anyDouble(in);
        c.heldOut.overall = anyDouble(in);
    }
    if (in.flag()) {
        ProjectionUncertainty& u = c.uncertainty;
        for (double* v :
             {&u.distance, &u.centre, &u.topLeft, &u.topRight, &u.bottomLeft, &u.bottomRight})
            *v = anyDouble(in);
    }
    const int settings = in.range(0, 3);
    for (int k = 0; k < settings; ++k) {
        const char* const names[] = {"method", "win", "min_quality", "a b", "9lives", ""};
        c.settings.emplace_back(names[in.range(0, 5)], anyText(in));
    }
    return c;
}

}  // namespace
}  // namespace tqcv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tqcv;
    using namespace tqcv::fuzz;
    if (size == 0) return 0;
    if (data[0] % 4 == 0) {
        // A calibration of any values, written and read back in one format.
        ByteReader in(data + 1, size - 1);
        const CameraCalibration c = anyCalibration(in);
        roundTrip(c, kFormats[in.range(0, 2)]);
        return 0;
    }
    // Any text as a camera file.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    CameraCalibration c;
    c.rms = -7;
    std::string error;
    if (!detail::parseCameraText(text, "'fuzz'", &c, &error)) {
        require(!error.empty() && error.compare(0, 6, "'fuzz'") == 0,
                "a refused text says why, naming the file");
        require(c.rms == -7, "a refused text leaves the calibration as it was");
        return 0;
    }
    require(error.empty(), "an accepted text sets no error");
    require(usable(c), "an accepted text holds a usable camera");
    require(c.reprojected.empty(), "a camera file keeps no reprojected corners");
    roundTrip(c, kFormats[data[0] % 3]);
    return 0;
}
