// Reads a fuzzer's bytes as a stream of small numbers; past the end every read gives 0, so
// any input, also an empty one, decodes to a valid request.
#ifndef TQCV_FUZZ_FUZZ_INPUT_HPP
#define TQCV_FUZZ_FUZZ_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tqcv::fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_pos(0) {}

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    uint16_t word() {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }

    uint32_t dword() {
        const uint32_t lo = word();
        return lo | (static_cast<uint32_t>(word()) << 16);
    }

    /// A value in [lo, hi], from as many bytes as the range needs.
    int range(int lo, int hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        const uint32_t raw = span <= 256u ? byte() : (span <= 65536u ? word() : dword());
        return lo + static_cast<int>(raw % span);
    }

    bool flag() { return (byte() & 1) != 0; }

    /// Any 32-bit float, NaN and infinities included.
    float anyFloat() {
        const uint32_t bits = dword();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos;
};

/// Stops the run with a message that the fuzzer records as a finding.
[[noreturn]] inline void fail(const char* what, long a, long b) {
    std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

inline void require(bool holds, const char* what, long a = 0, long b = 0) {
    if (!holds) fail(what, a, b);
}

}  // namespace tqcv::fuzz

#endif  // TQCV_FUZZ_FUZZ_INPUT_HPP
