// Output paths: one name per image for options that serve several images, the checks made before
// anything is read or written, and the rule that no output is ever an input or another output.
#ifndef TQCV_TOOLS_PATHS_HPP
#define TQCV_TOOLS_PATHS_HPP

#include <string>
#include <vector>

#include <tqcvtools/files.hpp>

namespace tqcv::tool {

/// True when the path ends with the extension (".png"), letter case ignored: the library's rule.
using tqcv::hasExtension;

/// Throws UsageError when a picture option's value is "-" or does not end in ".png": pictures
/// are written as PNG files only. An empty path (the option not given) passes.
void checkPngPath(const std::string& path, const std::string& option, const std::string& what);

/// Throws ToolError naming the option when the file cannot be created or replaced there.
void checkWritable(const std::string& path, const std::string& option);

/// The path with "{}" replaced by the tag, or, when there is no "{}" and `several` is true, with
/// ".tag" put before the extension; used when one output option serves several images.
std::string perImagePath(const std::string& path, const std::string& tag, bool several);
/// perImagePath for every image (a single path for one image; none when the path is empty).
/// Throws UsageError naming the option when two images would get the same name.
std::vector<std::string> perImagePaths(const std::string& path, const std::string& option,
                                       const std::vector<std::string>& images);
/// The file name of the path without its directories and extension.
std::string stemOf(const std::string& path);

/// Every file a run reads and writes, checked as a whole before anything is written: no output
/// may be the same file as an input or as another output. Paths are compared as the files they
/// name, so a symbolic link, a hard link, "./" or ".." reaching a file count as that file.
/// Devices and FIFOs (/dev/null, a terminal) are not files that can be lost and are not compared.
class FileSet {
public:
    /// An input file; `what` names it in messages ("the input image", "the --mask file").
    void addInput(const std::string& path, const std::string& what);
    /// An output file of the option; "-" (standard output) is not a file and is ignored.
    void addOutput(const std::string& path, const std::string& option);
    /// Throws UsageError for the first output that is an input or an earlier output.
    void check() const;
    /// Throws UsageError for the first input that is an earlier input (views of a calibration,
    /// where a file given twice would count twice).
    void checkInputsDistinct() const;

private:
    struct Entry {
        std::string path, what;
    };
    std::vector<Entry> m_inputs, m_outputs;
};

/// A folder of its own under the system's temporary folder, for files a run makes and reads
/// back; it is removed with everything in it when the object goes. Throws ToolError when it
/// cannot be made.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_PATHS_HPP
