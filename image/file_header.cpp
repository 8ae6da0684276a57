// Header parsers for the common image formats: the width and height fields and nothing else.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <tqcvtools/image.hpp>

namespace tqcv {

namespace {

// Random access to the file's bytes; reads past the end give false.
class Bytes {
public:
    explicit Bytes(const std::string& path) : m_in(path, std::ios::binary) {}
    // Every call seeks to an absolute offset, so callers may read in any order. Flags are cleared
    // before the seek because an earlier read may have hit the end of the file.
    bool read(std::uint64_t offset, std::size_t size, unsigned char* out) {
        if (!m_in) return false;
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        // A short read counts as failure even if some bytes arrived, so out may be partly
        // overwritten. Clearing the flags keeps the stream usable for the next read.
        if (m_in.gcount() != static_cast<std::streamsize>(size)) {
            m_in.clear();
            return false;
        }
        return true;
    }
    std::vector<unsigned char> head(std::size_t size) {
        std::vector<unsigned char> out(size);
        m_in.clear();
        m_in.seekg(0);
        m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
        // Trims the buffer to the bytes really read: a 100-byte file gives 100 bytes, a file that
        // did not open gives none. The parsers rely on head.size() for their bounds.
        out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, m_in.gcount())));
        m_in.clear();
        return out;
    }

private:
    std::ifstream m_in;
};

std::uint32_t be16(const unsigned char* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
// Works on any alignment and host byte order, since bytes are combined one by one: 00 00 02 80
// gives 640.
std::uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const unsigned char* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t le32(const unsigned char* p) { return le16(p + 2) << 16 | le16(p); }
std::uint32_t le24(const unsigned char* p) { return le16(p) | std::uint32_t(p[2]) << 16; }

// The size is passed in because some signatures contain zero bytes, where a string length would
// stop early. It is compared with the head first, so a short file is never read past its end.
bool startsWith(const std::vector<unsigned char>& head, const char* magic, std::size_t size) {
    return head.size() >= size && std::memcmp(head.data(), magic, size) == 0;
}

ImageFileHeader sized(const char* format, unsigned long long width, unsigned long long height) {
    ImageFileHeader h;
    h.format = format;
    h.sized = true;
    h.width = width;
    h.height = height;
    return h;
}

// The format is known but not the size. readImageFile then skips its early size check and holds
// the image to the limit after decoding.
ImageFileHeader unsized(const char* format) {
    ImageFileHeader h;
    h.format = format;
    return h;
}

ImageFileHeader png(const std::vector<unsigned char>& head) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (head.size() < 24 || std::memcmp(&head[12], "IHDR", 4) != 0) return unsized("png");
    // The 8-byte signature, 4-byte length and 4-byte type put the width at 16 and the height at
    // 20, hence the 24-byte minimum.
    ImageFileHeader h = sized("png", be32(&head[16]), be32(&head[20]));
    // Then bit depth and colour type: grey, -, colour, palette, grey and alpha, -, colour and
    // alpha.
    static const int kChannels[7] = {1, 0, 3, 3, 2, 0, 4};
    // Colour type 6 gives 4 channels; the undefined types 1 and 5 give 0. A head too short for
    // this byte still yields the size.
    if (head.size() > 25 && head[25] < 7) h.channels = kChannels[head[25]];
    return h;
}

ImageFileHeader bmp(const std::vector<unsigned char>& head) {
    if (head.size() < 26) return unsized("bmp");
    const std::uint32_t dibSize = le32(&head[14]);
    // A 12-byte info header stores unsigned 16-bit sizes at 18 and 20. Other header sizes are read
    // as signed 32-bit fields at 18 and 22, which end at byte 26.
    if (dibSize == 12) return sized("bmp", le16(&head[18]), le16(&head[20]));
    // The height is negative for rows stored top-down.
    const auto width = static_cast<std::int32_t>(le32(&head[18]));
    const auto height = static_cast<std::int32_t>(le32(&head[22]));
    if (width < 0) return unsized("bmp");
    // The height is widened before negation because -2147483648 has no positive counterpart in 32
    // bits. A height of -480 becomes 480.
    return sized(
        "bmp", static_cast<unsigned long long>(width),
        static_cast<unsigned long long>(height < 0 ? -static_cast<long long>(height) : height));
}

// C4, C8 and CC fall within the range but are no frame headers: Huffman tables, a reserved code
// and arithmetic coding conditioning.
bool isStartOfFrame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads through Bytes rather than the head, since metadata segments can push the frame header far
// beyond the first 4096 bytes.
ImageFileHeader jpeg(Bytes& bytes) {
    // Segments from the start of image to the first frame header; scan data never comes first.
    std::uint64_t at = 2;
    unsigned char b[8];
    for (int segments = 0; segments < 10000; ++segments) {
        if (!bytes.read(at, 2, b) || b[0] != 0xFF) return unsized("jpeg");
        unsigned marker = b[1];
        while (marker == 0xFF) {  // fill bytes before a marker
            // Moves one byte but reads two, so b[1] is the next candidate. With FF FF C0 at offset
            // 2, at becomes 3 and the marker C0.
            if (!bytes.read(++at, 2, b)) return unsized("jpeg");
            marker = b[1];
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return unsized("jpeg");
        if (!bytes.read(at, 2, b)) return unsized("jpeg");
        const std::uint32_t length = be16(b);
        // The length includes its own two bytes, so a smaller value cannot be valid.
        if (length < 2) return unsized("jpeg");
        if (isStartOfFrame(marker)) {
            // Precision, height, width, then the number of components.
            if (!bytes.read(at + 2, 6, b)) return unsized("jpeg");
            const std::uint32_t height = be16(b + 1), width = be16(b + 3);
            if (height == 0) return unsized("jpeg");  // given later by a DNL marker
            ImageFileHeader h = sized("jpeg", width, height);
            if (b[5] == 1 || b[5] == 3 || b[5] == 4) h.channels = b[5];
            return h;
        }
        // at still points to the length field, so adding the length lands on the next marker: a
        // field at 4 holding 16 leads to 20.
        at += length;
    }
    return unsized("jpeg");
}

// The whitespace- and comment-separated numbers after a portable-anymap magic.
bool pnmNumbers(const std::vector<unsigned char>& head, std::size_t at, int count,
                unsigned long long* out) {
    for (int n = 0; n < count; ++n) {
        for (;;) {
            if (at >= head.size()) return false;
            // The skip stops on the line break, which the next pass takes as whitespace, so
            // comments and blanks may alternate freely.
            if (head[at] == '#') {
                while (at < head.size() && head[at] != '\n' && head[at] != '\r') ++at;
            } else if (std::isspace(head[at])) {
                ++at;
            } else {
                break;
            }
        }
        if (!std::isdigit(head[at])) return false;
        unsigned long long value = 0;
        while (at < head.size() && std::isdigit(head[at])) {
            // Keeps value * 10 + 9 within 64 bits: anything above 1844674407370955160 is refused
            // before it can wrap.
            if (value > (~0ull - 9) / 10) return false;
            value = value * 10 + (head[at++] - '0');
        }
        out[n] = value;
    }
    return true;
}

ImageFileHeader pnm(const std::vector<unsigned char>& head) {
    unsigned long long size[2];
    if (head[1] == '7') {
        // PAM: "WIDTH n" and "HEIGHT n" lines before ENDHDR.
        const std::string text(head.begin(), head.end());
        // The leading newline ties each keyword to a line start, and the two may come in either
        // order. The offsets 6 and 7 below are the keyword lengths with that newline.
        const std::size_t w = text.find("\nWIDTH"), h = text.find("\nHEIGHT");
        if (w == std::string::npos || h == std::string::npos) return unsized("pnm");
        const std::vector<unsigned char> tail(head.begin() + static_cast<long>(w + 6), head.end());
        const std::vector<unsigned char> tailH(head.begin() + static_cast<long>(h + 7), head.end());
        if (!pnmNumbers(tail, 0, 1, &size[0]) || !pnmNumbers(tailH, 0, 1, &size[1]))
            return unsized("pnm");
        return sized("pnm", size[0], size[1]);
    }
    // Starts after the two magic characters: "P5\n640 480\n255" gives 640 and 480, and the 255 is
    // never read.
    if (!pnmNumbers(head, 2, 2, size)) return unsized("pnm");
    return sized("pnm", size[0], size[1]);
}

ImageFileHeader tiff(Bytes& bytes, bool little) {
    auto u16 = [little](const unsigned char* p) { return little ? le16(p) : be16(p); };
    auto u32 = [little](const unsigned char* p) { return little ? le32(p) : be32(p); };
    unsigned char b[12];
    if (!bytes.read(4, 4, b)) return unsized("tiff");
    // The directory may lie anywhere in the file, so it is read by offset. Only this first
    // directory is examined.
    const std::uint64_t ifd = u32(b);
    if (!bytes.read(ifd, 2, b)) return unsized("tiff");
    const std::uint32_t entries = u16(b);
    unsigned long long width = 0, height = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        // Entries of 12 bytes follow the 2-byte count, so entry 2 starts at ifd + 26.
        if (!bytes.read(ifd + 2 + 12ull * e, 12, b)) return unsized("tiff");
        const std::uint32_t tag = u16(b), type = u16(b + 2);
        // A 16-bit value fills only the first half of its 4-byte field. Big-endian 640 is 02 80 00
        // 00, which as 32 bits would read 41943040. Other types give 0 and so end as unsized.
        const unsigned long long value = type == 3 ? u16(b + 8) : type == 4 ? u32(b + 8) : 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    if (width == 0 || height == 0) return unsized("tiff");
    return sized("tiff", width, height);
}

ImageFileHeader webp(const std::vector<unsigned char>& head) {
    if (head.size() < 30) return unsized("webp");
    // The lossy form keeps each size in 14 bits; the mask drops the two scaling bits above them.
    if (std::memcmp(&head[12], "VP8 ", 4) == 0)
        return sized("webp", le16(&head[26]) & 0x3FFF, le16(&head[28]) & 0x3FFF);
    if (std::memcmp(&head[12], "VP8L", 4) == 0) {
        // The lossless form packs two 14-bit sizes, each stored less one: 639 means 640.
        const std::uint32_t bits = le32(&head[21]);
        return sized("webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(&head[12], "VP8X", 4) == 0)
        return sized("webp", le24(&head[24]) + 1ull, le24(&head[27]) + 1ull);
    return unsized("webp");
}

}  // namespace

// The signature alone picks the parser; the file name's extension plays no part. An unreadable or
// unrecognised file ends at the default header.
ImageFileHeader readImageFileHeader(const std::string& path) {
    Bytes bytes(path);
    const std::vector<unsigned char> head = bytes.head(4096);
    if (startsWith(head, "\x89PNG\r\n\x1a\n", 8)) return png(head);
    if (startsWith(head, "\xFF\xD8", 2)) return jpeg(bytes);
    if (startsWith(head, "BM", 2)) return bmp(head);
    if (head.size() >= 3 && head[0] == 'P' &&
        ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') &&
        std::isspace(head[2]))
        return pnm(head);
    if (startsWith(head, "II*\0", 4)) return tiff(bytes, true);
    if (startsWith(head, "MM\0*", 4)) return tiff(bytes, false);
    // BigTIFF has a different, 64-bit directory layout, so it is named but not measured.
    if (startsWith(head, "II+\0", 4) || startsWith(head, "MM\0+", 4)) return unsized("tiff");
    if (startsWith(head, "RIFF", 4) && head.size() >= 12 && std::memcmp(&head[8], "WEBP", 4) == 0)
        return webp(head);
    if (startsWith(head, "\x59\xA6\x6A\x95", 4) && head.size() >= 12)
        return sized("sunras", be32(&head[4]), be32(&head[8]));
    return ImageFileHeader();
}

}  // namespace tqcv
