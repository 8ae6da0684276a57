// Test helpers for whole files: read one into a string, write a string as one.
#ifndef TQCV_TESTS_SUPPORT_FILE_BYTES_HPP
#define TQCV_TESTS_SUPPORT_FILE_BYTES_HPP

#include <fstream>
#include <sstream>
#include <string>

namespace tqcv::test {

/// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Writes the bytes as the whole file.
inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_FILE_BYTES_HPP
