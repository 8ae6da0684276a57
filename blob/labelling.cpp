// Component labelling: one raster scan that traces each outer boundary and each hole
// boundary when it first meets them, giving 8-connected blobs with chain-code contours.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tqcvtools/blob.hpp>

namespace {

// Column and row offsets of the eight chain-code directions, y growing downwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Start direction of a tracing: an outer boundary runs counter-clockwise, a hole clockwise.
constexpr int kExternalStart = 3;
constexpr int kInternalStart = 7;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Buffer<T> allocateZeroed(size_t count) {
    return Buffer<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

inline bool samePoint(CvPoint a, CvPoint b) { return a.x == b.x && a.y == b.y; }

// The image (and mask) as raw bytes, reached by pointer arithmetic on the row steps.
template <bool HasMask>
class Plane {
public:
    Plane(const IplImage* image, const IplImage* mask, unsigned char background)
        : m_pixels(reinterpret_cast<const unsigned char*>(image->imageData)),
          m_step(image->widthStep),
          m_mask(HasMask ? reinterpret_cast<const unsigned char*>(mask->imageData) : nullptr),
          m_maskStep(HasMask ? mask->widthStep : 0),
          m_width(image->width),
          m_height(image->height),
          m_background(background) {
        for (int d = 0; d < 8; ++d) {
            m_pixelOffset[d] = kDy[d] * m_step + kDx[d];
            m_maskOffset[d] = kDy[d] * m_maskStep + kDx[d];
            m_indexOffset[d] = static_cast<ptrdiff_t>(kDy[d]) * m_width + kDx[d];
        }
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_width + x; }
    const unsigned char* row(int y) const { return m_pixels + static_cast<ptrdiff_t>(y) * m_step; }
    const unsigned char* maskRow(int y) const {
        return HasMask ? m_mask + static_cast<ptrdiff_t>(y) * m_maskStep : nullptr;
    }

    bool isForeground(int x, int y) const {
        return row(y)[x] != m_background && (!HasMask || maskRow(y)[x] != 0);
    }

    // First column at or after x whose pixel is foreground, or the width.
    int nextForeground(const unsigned char* pixels, const unsigned char* mask, int x) const {
        if (!HasMask) {
            // Eight background bytes at a time: a word equal to eight copies of the value.
            const uint64_t run = 0x0101010101010101ull * m_background;
            for (; x + 8 <= m_width; x += 8) {
                uint64_t word;
                std::memcpy(&word, pixels + x, sizeof(word));
                if (word != run) break;
            }
            while (x < m_width && pixels[x] == m_background) ++x;
        } else {
            while (x < m_width && (pixels[x] == m_background || mask[x] == 0)) ++x;
        }
        return x;
    }

    // Next boundary pixel around p, trying directions from start upwards; marks each
    // background neighbour tried. Returns p itself with direction -1 when it is alone.
    CvPoint next(CvPoint p, int start, bool* visited, int& direction) const {
        if (p.x > 0 && p.y > 0 && p.x < m_width - 1 && p.y < m_height - 1) {
            const unsigned char* pixel = row(p.y) + p.x;
            const unsigned char* mask = HasMask ? maskRow(p.y) + p.x : nullptr;
            bool* mark = visited + index(p.x, p.y);
            for (int i = 0; i < 8; ++i) {
                const int d = (start + i) & 7;
                if (pixel[m_pixelOffset[d]] != m_background &&
                    (!HasMask || mask[m_maskOffset[d]] != 0)) {
                    direction = d;
                    return cvPoint(p.x + kDx[d], p.y + kDy[d]);
                }
                mark[m_indexOffset[d]] = true;
            }
        } else {
            for (int i = 0; i < 8; ++i) {
                const int d = (start + i) & 7;
                const int x = p.x + kDx[d], y = p.y + kDy[d];
                if (x < 0 || y < 0 || x >= m_width || y >= m_height) continue;
                if (isForeground(x, y)) {
                    direction = d;
                    return cvPoint(x, y);
                }
                visited[index(x, y)] = true;
            }
        }
        direction = -1;
        return p;
    }

    // Follows one closed boundary from start, labelling its pixels and appending its codes.
    // It stops when the first step is about to recur, appending that step once more.
    void trace(CvPoint start, unsigned int* labels, bool* visited, unsigned int label,
               bool internal, CvSeq* chain) const {
        int d;
        const CvPoint second = next(start, internal ? kInternalStart : kExternalStart, visited, d);
        labels[index(start.x, start.y)] = label;
        if (samePoint(second, start)) return;

        CvSeqWriter writer;
        cvStartAppendToSeq(chain, &writer);
        unsigned char code = static_cast<unsigned char>(d);
        CV_WRITE_SEQ_ELEM(code, writer);
        labels[index(second.x, second.y)] = label;
        CvPoint current = second;
        for (;;) {
            const CvPoint following = next(current, (d + 5) & 7, visited, d);
            labels[index(following.x, following.y)] = label;
            code = static_cast<unsigned char>(d);
            CV_WRITE_SEQ_ELEM(code, writer);
            if (samePoint(current, start) && samePoint(following, second)) break;
            current = following;
        }
        cvEndWriteSeq(&writer);
    }

private:
    const unsigned char* m_pixels;
    ptrdiff_t m_step;
    const unsigned char* m_mask;
    ptrdiff_t m_maskStep;
    int m_width;
    int m_height;
    unsigned char m_background;
    ptrdiff_t m_pixelOffset[8];
    ptrdiff_t m_maskOffset[8];
    ptrdiff_t m_indexOffset[8];
};

bool isValidHeader(const IplImage* image) {
    return image != nullptr && image->nSize == static_cast<int>(sizeof(IplImage)) &&
           image->imageData != nullptr && image->width >= 0 && image->height >= 0;
}

bool isGrey8(const IplImage* image) {
    return image->depth == static_cast<int>(IPL_DEPTH_8U) && image->nChannels == 1;
}

bool isAcceptedInput(const IplImage* image, const IplImage* mask) {
    if (!isValidHeader(image) || !isGrey8(image)) return false;
    if (mask == nullptr) return true;
    return isValidHeader(mask) && isGrey8(mask) && mask->width == image->width &&
           mask->height == image->height;
}

// The raster scan over one image; blobs are appended after the list's first `base` entries.
template <bool HasMask>
void scan(const Plane<HasMask>& plane, unsigned int* labels, bool* visited, Blob_vector& blobs) {
    const int width = plane.width(), height = plane.height();
    const size_t base = blobs.size();
    const CvSize imageSize = cvSize(width, height);
    unsigned int nextLabel = 1;
    unsigned int rememberedLabel = 0;

    for (int y = 0; y < height; ++y) {
        const unsigned char* pixels = plane.row(y);
        const unsigned char* mask = plane.maskRow(y);
        unsigned int* rowLabels = labels + plane.index(0, y);
        const bool* visitedBelow = y + 1 < height ? visited + plane.index(0, y + 1) : nullptr;

        for (int x = plane.nextForeground(pixels, mask, 0); x < width;
             x = plane.nextForeground(pixels, mask, x + 1)) {
            unsigned int label = rowLabels[x];

            // A new outer boundary: unlabelled, with nothing of a blob above it.
            if (label == 0 && (y == 0 || !plane.isForeground(x, y - 1))) {
                label = nextLabel++;
                rowLabels[x] = label;
                std::unique_ptr<CBlob> blob(new CBlob(label, cvPoint(x, y), imageSize));
                plane.trace(cvPoint(x, y), labels, visited, label, false,
                            blob->GetExternalContour()->GetChainCode());
                blobs.push_back(blob.get());
                blob.release();
            }

            // A hole boundary not yet traced, also right under the first pixel of a new blob.
            if (visitedBelow && !visitedBelow[x] && !plane.isForeground(x, y + 1)) {
                unsigned int holeLabel;
                if (label != 0 || x > 0) {
                    holeLabel = label != 0 ? label : rowLabels[x - 1];
                    rememberedLabel = holeLabel;
                } else {
                    holeLabel = rememberedLabel;
                }
                if (holeLabel == 0) continue;
                CBlob* owner = blobs[base + holeLabel - 1];
                CBlobContour hole(cvPoint(x, y), owner->GetStorage());
                plane.trace(cvPoint(x, y), labels, visited, holeLabel, true, hole.GetChainCode());
                owner->AddInternalContour(hole);
                continue;
            }

            // An inner pixel takes the label of its left neighbour.
            if (label == 0 && x > 0) rowLabels[x] = rowLabels[x - 1];
        }
    }
}

template <bool HasMask>
void traceWith(IplImage* image, IplImage* mask, CvPoint start, unsigned int* labels, bool* visited,
               unsigned int label, bool internal, unsigned char background, CBlobContour* contour) {
    Plane<HasMask>(image, mask, background)
        .trace(start, labels, visited, label, internal, contour->GetChainCode());
}

template <bool HasMask>
CvPoint nextWith(IplImage* image, IplImage* mask, CvPoint p, bool* visited, short start,
                 unsigned char background, short& movement) {
    int d;
    const CvPoint q = Plane<HasMask>(image, mask, background).next(p, start & 7, visited, d);
    movement = static_cast<short>(d);
    return q;
}

}  // namespace

bool ComponentLabeling(IplImage* inputImage, IplImage* maskImage, unsigned char backgroundColor,
                       Blob_vector& blobs) {
    if (!isAcceptedInput(inputImage, maskImage)) return false;

    const size_t pixelCount =
        static_cast<size_t>(inputImage->width) * static_cast<size_t>(inputImage->height);
    if (pixelCount == 0) return true;
    Buffer<unsigned int> labels = allocateZeroed<unsigned int>(pixelCount);
    Buffer<bool> visited = labels ? allocateZeroed<bool>(pixelCount) : Buffer<bool>();
    if (!labels || !visited) return false;

    if (maskImage)
        scan(Plane<true>(inputImage, maskImage, backgroundColor), labels.get(), visited.get(),
             blobs);
    else
        scan(Plane<false>(inputImage, nullptr, backgroundColor), labels.get(), visited.get(),
             blobs);
    return true;
}

void contourTracing(IplImage* image, IplImage* mask, CvPoint contourStart, unsigned int* labels,
                    bool* visitedPoints, unsigned int label, bool internalContour,
                    unsigned char backgroundColor, CBlobContour* currentBlobContour) {
    if (mask)
        traceWith<true>(image, mask, contourStart, labels, visitedPoints, label, internalContour,
                        backgroundColor, currentBlobContour);
    else
        traceWith<false>(image, mask, contourStart, labels, visitedPoints, label, internalContour,
                         backgroundColor, currentBlobContour);
}

CvPoint tracer(IplImage* image, IplImage* mask, CvPoint P, bool* visitedPoints,
               short initialMovement, unsigned char backgroundColor, short& movement) {
    return mask ? nextWith<true>(image, mask, P, visitedPoints, initialMovement, backgroundColor,
                                 movement)
                : nextWith<false>(image, mask, P, visitedPoints, initialMovement, backgroundColor,
                                  movement);
}
