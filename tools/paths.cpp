// Output path naming and the checks that keep a run from overwriting its own inputs.
#include "paths.hpp"

#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "errors.hpp"

namespace tqcv::tool {

namespace fs = std::filesystem;

namespace {

// Works from left to right and resumes behind the inserted text, so a tag that itself contains
// "{}" is not expanded again. `from` must not be empty, because an empty string is found at every
// position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What a path names, for comparing two paths as files.
struct FileKey {
    // Stays false whenever stat fails, so a symbolic link whose target is missing also counts as
    // not existing.
    bool exists = false;
    bool regular = false;
    // Device and inode mean something only when `exists` is true; inode numbers repeat across file
    // systems, so neither identifies a file alone.
    dev_t device = 0;
    ino_t inode = 0;
    std::string canonical;  // for files that do not exist yet
};

FileKey keyOf(const std::string& path) {
    FileKey key;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {  // follows symbolic links to the file itself
        key.exists = true;
        key.regular = S_ISREG(st.st_mode);
        key.device = st.st_dev;
        key.inode = st.st_ino;
    }
    std::error_code ec;
    // Resolves the part of the path that exists and normalises the rest as text: with an existing
    // folder out, "out/../new.png" and "new.png" give the same key before new.png is created.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // If the path cannot be resolved, its text as given is the key, so only an identical spelling
    // matches.
    key.canonical = ec ? path : canonical.lexically_normal().string();
    return key;
}

// A path that does not exist yet still counts, since two outputs could both create it. Existing
// directories, devices and FIFOs drop out.
bool comparable(const FileKey& key) { return !key.exists || key.regular; }

// Two existing files match by device and inode, which also catches hard links, whose canonical
// paths differ. As soon as one is missing there is no inode to compare, and the resolved paths
// decide.
bool sameFile(const FileKey& a, const FileKey& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.canonical == b.canonical;
}

}  // namespace

void checkPngPath(const std::string& path, const std::string& option, const std::string& what) {
    if (path == "-")
        throw UsageError(option + " -: the " + what + " is a PNG picture; give it a file name");
    if (!path.empty() && !hasExtension(path, ".png"))
        throw UsageError(option + " '" + path + "': the " + what +
                         " is written as PNG, name it *.png");
}

// Only queries the file system and creates or truncates nothing. An existing file is judged by its
// own permission, a new one by the directory that would hold it.
void checkWritable(const std::string& path, const std::string& option) {
    const std::string what = option + " file " + inQuotes(path);
    if (path.empty()) throw UsageError(option + ": the file name is empty");
    // With an error code the queries below answer false on failure instead of throwing
    // filesystem_error, so the user sees a ToolError that names the option.
    std::error_code ec;
    const fs::path file(path);
    if (fs::is_directory(file, ec)) throw ToolError("cannot write " + what + ": it is a directory");
    if (fs::exists(file, ec)) {
        if (::access(path.c_str(), W_OK) != 0)
            throw ToolError("cannot write " + what + ": permission denied");
        return;
    }
    // A bare name such as "out.png" has an empty parent path, which is_directory would reject; "."
    // stands for the current directory.
    const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(parent, ec))
        throw ToolError("cannot write " + what + ": directory " + inQuotes(parent.string()) +
                        " does not exist");
    // Creating an entry in a directory takes both write and search permission on it.
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        throw ToolError("cannot write " + what + ": directory " + inQuotes(parent.string()) +
                        " is not writable");
}

// A "{}" is replaced even for a single image. With tag "a", "out/{}.png" becomes "out/a.png";
// "out/c.png" becomes "out/c.a.png" when `several` is true and stays as it is otherwise.
std::string perImagePath(const std::string& path, const std::string& tag, bool several) {
    std::string result = path;
    if (result.find("{}") != std::string::npos) {
        replaceAll(result, "{}", tag);
        return result;
    }
    if (!several) return result;
    const fs::path p(path);
    return (p.parent_path() / (p.stem().string() + "." + tag + p.extension().string())).string();
}

std::vector<std::string> perImagePaths(const std::string& path, const std::string& option,
                                       const std::vector<std::string>& images) {
    std::vector<std::string> paths;
    if (path.empty()) return paths;
    std::set<std::string> seen;
    for (const std::string& image : images) {
        paths.push_back(perImagePath(path, stemOf(image), images.size() > 1));
        // The tag is only the stem, so inputs "a/1.png" and "b/1.png" collide here even with "{}"
        // in the name. The comparison is by text; FileSet::check compares outputs as files.
        if (!seen.insert(paths.back()).second)
            throw UsageError(option + ": two images would both write to " + inQuotes(paths.back()) +
                             "; put {} in the name where the image's name should go");
    }
    return paths;
}

// Only the last extension goes: "a/b.tar.gz" gives "b.tar".
std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

void FileSet::addInput(const std::string& path, const std::string& what) {
    m_inputs.push_back({path, what});
}

// Empty paths are dropped too, so a caller can pass an option that was not given.
void FileSet::addOutput(const std::string& path, const std::string& option) {
    if (!path.empty() && path != "-") m_outputs.push_back({path, option});
}

void FileSet::check() const {
    std::vector<FileKey> inputs, outputs;
    for (const Entry& e : m_inputs) inputs.push_back(keyOf(e.path));
    for (std::size_t o = 0; o < m_outputs.size(); ++o) {
        const Entry& out = m_outputs[o];
        // The key is stored before the `continue` below, so that outputs[p] and m_outputs[p] keep
        // the same index even when an output is skipped.
        outputs.push_back(keyOf(out.path));
        const FileKey& key = outputs.back();
        if (!comparable(key)) continue;
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            if (inputs[i].exists && sameFile(key, inputs[i]))
                throw UsageError(out.what + " " + inQuotes(out.path) + " is " + m_inputs[i].what +
                                 " " + inQuotes(m_inputs[i].path) +
                                 "; an output never overwrites an input, choose another name");
        for (std::size_t p = 0; p < o; ++p)
            if (comparable(outputs[p]) && sameFile(key, outputs[p]))
                throw UsageError(out.what + " " + inQuotes(out.path) + " and " + m_outputs[p].what +
                                 " " + inQuotes(m_outputs[p].path) +
                                 " are the same file; give each output a name of its own");
    }
}

// Unlike check, this does not leave out devices and FIFOs: the same one given twice is refused,
// and so is a missing file named twice.
void FileSet::checkInputsDistinct() const {
    std::vector<FileKey> inputs;
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        inputs.push_back(keyOf(m_inputs[i].path));
        for (std::size_t p = 0; p < i; ++p)
            if (sameFile(inputs[i], inputs[p]))
                throw UsageError(m_inputs[i].what + " " + inQuotes(m_inputs[i].path) + " is " +
                                 inQuotes(m_inputs[p].path) +
                                 ", given before; a view counts once, give each file once");
    }
}

// m_path is set only once the folder has been made. If the constructor throws, the destructor does
// not run, so nothing is removed that this object did not create.
ScratchFolder::ScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw ToolError("cannot find the temporary folder: " + error.message());
    std::random_device seed;
    // A name nobody else holds: create_directory is false when the folder already exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("tqcv-" + std::to_string(seed()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate.string();
            return;
        }
        // A name already taken leaves `error` clear and the next attempt draws another; a real
        // error ends the loop, as a new name would not cure it.
        if (error) break;
    }
    throw ToolError("cannot make a folder in " + inQuotes(base.string()) +
                    (error ? ": " + error.message() : std::string()));
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;  // what cannot be removed stays in the temporary folder
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace tqcv::tool
