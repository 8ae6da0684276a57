// Images for the fuzz targets: an IplImage header over a heap buffer of exactly row step times
// height bytes (as OpenCV requires), so that AddressSanitizer catches a read past the image. The
// decoder varies the depth, the channel count, the row step and the region of interest as hostile
// hosts do.
#ifndef TQCV_FUZZ_FUZZ_IMAGES_HPP
#define TQCV_FUZZ_FUZZ_IMAGES_HPP

#include <cstdlib>
#include <utility>

#include <opencv2/core/core_c.h>

#include "fuzz_input.hpp"

namespace tqcv::fuzz {

class ByteImage {
public:
    ByteImage(int width, int height, int depth, int channels, int extraStep)
        : m_header(cvCreateImageHeader(cvSize(width, height), depth, channels)) {
        const int rowBytes = width * channels * ((depth & 255) / 8);
        m_header->widthStep = rowBytes + extraStep;
        m_size = static_cast<size_t>(height) * m_header->widthStep;
        m_data = static_cast<char*>(std::malloc(m_size));
        m_header->imageData = m_data;
        m_header->imageDataOrigin = m_data;
        m_header->imageSize = static_cast<int>(m_size);
    }
    ByteImage(ByteImage&& other) noexcept
        : m_header(std::exchange(other.m_header, nullptr)),
          m_data(std::exchange(other.m_data, nullptr)),
          m_size(other.m_size) {}
    ByteImage(const ByteImage&) = delete;
    ByteImage& operator=(const ByteImage&) = delete;
    ~ByteImage() {
        if (m_header) cvReleaseImageHeader(&m_header);
        std::free(m_data);
    }

    IplImage* header() const { return m_header; }
    int width() const { return m_header->width; }
    int height() const { return m_header->height; }
    int rowBytes() const {
        return m_header->width * m_header->nChannels * ((m_header->depth & 255) / 8);
    }
    unsigned char& at(int x, int y) const {
        return reinterpret_cast<unsigned char*>(
            m_data)[static_cast<size_t>(y) * m_header->widthStep + x];
    }

    /// An image of the given size whose layout and bytes come from the reader.
    static ByteImage decode(int width, int height, unsigned char background, ByteReader& in) {
        const int layout = in.byte();
        const int kinds[4][2] = {
            {IPL_DEPTH_8U, 1}, {IPL_DEPTH_8U, 1}, {IPL_DEPTH_16U, 1}, {IPL_DEPTH_8U, 3}};
        const int* kind = kinds[layout & 3];
        ByteImage image(width, height, kind[0], kind[1], (layout >> 2) & 7);
        image.fill(in, (layout >> 5) & 3, background);
        if (layout & 0x80)
            cvSetImageROI(image.header(), cvRect(in.range(0, width - 1), in.range(0, height - 1),
                                                 in.range(1, width), in.range(1, height)));
        return image;
    }

    /// A mask: 8-bit, or 16-bit when another depth is asked for; each pixel 0 or set.
    static ByteImage decodeMask(int width, int height, bool otherDepth, ByteReader& in) {
        ByteImage mask(width, height, otherDepth ? IPL_DEPTH_16U : IPL_DEPTH_8U, 1, in.range(0, 3));
        mask.fill(in, 1, 0);
        return mask;
    }

private:
    // Modes: 0 raw bytes; 1 one bit per byte (background or a set value); 2 bytes below 128
    // become the background; 3 a single value everywhere.
    void fill(ByteReader& in, int mode, unsigned char background) {
        const unsigned char set = static_cast<unsigned char>(background ^ (in.byte() | 1));
        unsigned bits = 0;
        int bitsLeft = 0;
        const unsigned char constant = in.byte();
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < rowBytes(); ++x) {
                unsigned char v = constant;
                if (mode == 0) {
                    v = in.byte();
                } else if (mode == 1) {
                    if (bitsLeft == 0) {
                        bits = in.byte();
                        bitsLeft = 8;
                    }
                    v = (bits & 1) ? set : background;
                    bits >>= 1;
                    --bitsLeft;
                } else if (mode == 2) {
                    const unsigned char b = in.byte();
                    v = b < 128 ? background : b;
                }
                at(x, y) = v;
            }
        }
    }

    IplImage* m_header;
    char* m_data;
    size_t m_size;
};

}  // namespace tqcv::fuzz

#endif  // TQCV_FUZZ_FUZZ_IMAGES_HPP
