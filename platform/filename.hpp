// Path-name service: turns a narrow or wide path into the narrow path that OpenCV's file
// functions take, and tests the name's ending.
#ifndef TQCV_PLATFORM_FILENAME_HPP
#define TQCV_PLATFORM_FILENAME_HPP

#include <string>

namespace tqsdll {

class FileName {
public:
    /// A null path names the empty path.
    explicit FileName(const char* path);
    /// Wide paths are converted to UTF-8 (UTF-16 or UTF-32 as wchar_t is wide).
    explicit FileName(const wchar_t* path);
    ~FileName();

    /// The narrow path handed to OpenCV. Systems without short names use the path itself.
    /// Never null; valid until the object is destroyed. The flag, when given, is set to
    /// whether a distinct short form was made (never here).
    const char* ToShortPathName(bool* madeShort);

    /// True when the name ends with the given ending, ignoring ASCII letter case.
    bool endsWith(const char* ending);

private:
    std::string m_path;
};

}  // namespace tqsdll

#endif  // TQCV_PLATFORM_FILENAME_HPP
