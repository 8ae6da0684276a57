// The camera file: the text of a calibration as cv::FileStorage writes it (YAML, XML or JSON
// under the key names of OpenCV's calibration sample), and its reading, checked key by key.
#ifndef TQCV_CALIBRATION_CAMERA_FILE_HPP
#define TQCV_CALIBRATION_CAMERA_FILE_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include <tqcvtools/calibration.hpp>

#include "calibration/text_tree.hpp"

namespace tqcv {
namespace detail {

/// The largest camera file read, in bytes: far above any calibration's (a view's row of
/// extrinsics is about 150 bytes), far below what could exhaust memory.
constexpr std::size_t kMaxCameraFileBytes = kMaxTreeTextBytes;
/// The widest and tallest image a camera file may describe (OpenCV's own image limit).
constexpr int kMaxCameraImageSide = 1 << 20;

/// A view's image name or a setting's value as the camera file holds it: the name itself but
/// for what cv::FileStorage cannot keep in every format (control characters, double quotes,
/// bytes that are not UTF-8, a blank or a single quote at either end), each of which is '?'.
std::string storedName(const std::string& name);

/// The cv::FileStorage format a file's name asks for: ".xml" or ".json" by its ending, else
/// ".yml".
const char* fileFormat(const std::string& path);

/// The calibration's text in the format that `format` names (".yml", ".xml" or ".json").
/// Throws cv::Exception when OpenCV cannot encode it.
std::string cameraText(const CameraCalibration& calibration, const char* format);

/// A camera from such text, or any with image_width, image_height, camera_matrix (3 x 3,
/// finite, fx and fy above 0, last row 0 0 1) and distortion_coefficients (4, 5, 8, 12 or 14
/// finite numbers); the other keys, when present, hold what writeCalibration writes there.
/// False with `*error`, starting with `name` and naming the line and the key, otherwise.
bool parseCameraText(std::string_view text, const std::string& name, CameraCalibration* calibration,
                     std::string* error);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CALIBRATION_CAMERA_FILE_HPP
