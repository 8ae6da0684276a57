// Component labelling: the entry checks, the labelling itself (label_engine.cpp), and the
// tracing of one boundary on caller-given label and visited arrays.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"
#include "blob/label_engine.hpp"
#include "blob/parallel_labelling.hpp"
#include "blob/split_touching.hpp"

namespace {

using tqcv::detail::kCodeDx;
using tqcv::detail::kCodeDy;
using tqcv::detail::kExternalStart;
using tqcv::detail::kInternalStart;

// The image (and mask) as raw bytes, reached by pointer arithmetic on the row steps.
template <bool HasMask>
class Plane {
public:
    // Only pointers into the two images are kept, so both must outlive the Plane. The mask header
    // is read only when HasMask is true, so a null mask is fine for Plane<false>.
    Plane(const IplImage* image, const IplImage* mask, unsigned char background)
        : m_pixels(reinterpret_cast<const unsigned char*>(image->imageData)),
          m_step(image->widthStep),
          m_mask(HasMask ? reinterpret_cast<const unsigned char*>(mask->imageData) : nullptr),
          m_maskStep(HasMask ? mask->widthStep : 0),
          m_width(image->width),
          m_height(image->height),
          m_background(background) {
        // One offset per direction for each of the three layouts, because their rows differ in
        // length. With a row step of 16 and a width of 10, the direction dx = 1, dy = -1 moves a
        // pixel pointer by -15 but a buffer index by -9.
        for (int d = 0; d < 8; ++d) {
            m_pixelOffset[d] = kCodeDy[d] * m_step + kCodeDx[d];
            m_maskOffset[d] = kCodeDy[d] * m_maskStep + kCodeDx[d];
            m_indexOffset[d] = static_cast<ptrdiff_t>(kCodeDy[d]) * m_width + kCodeDx[d];
        }
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The label and visited buffers have no row padding: at width 10 the pixel (3, 2) is entry 23,
    // whatever the image's row step is.
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_width + x; }
    const unsigned char* row(int y) const { return m_pixels + static_cast<ptrdiff_t>(y) * m_step; }
    const unsigned char* maskRow(int y) const {
        return HasMask ? m_mask + static_cast<ptrdiff_t>(y) * m_maskStep : nullptr;
    }

    // A pixel position with its pixel, mask and buffer index, moved by direction offsets.
    struct Cursor {
        // The coordinates serve the border test in step() and the point next() returns; pixels,
        // mask and buffers are reached through the other three members, which must move together
        // with x and y.
        int x, y;
        ptrdiff_t index;
        const unsigned char* pixel;
        const unsigned char* mask;
    };

    // No range check is made here: p must lie inside the image, or the pointers built from it are
    // meaningless.
    Cursor at(CvPoint p) const {
        return {p.x, p.y, static_cast<ptrdiff_t>(index(p.x, p.y)), row(p.y) + p.x,
                HasMask ? maskRow(p.y) + p.x : nullptr};
    }

    // Moves the cursor to the next boundary pixel, trying directions from start upwards and
    // marking each background neighbour tried. Gives the direction, or -1 (the cursor stays)
    // when the pixel has no foreground neighbour.
    int step(Cursor& c, int start, bool* visited) const {
        // A pixel off the image's frame has all eight neighbours in the image, so the range test
        // per neighbour is needed only on the frame. In an image one or two pixels wide every
        // pixel counts as frame.
        const bool inside = c.x > 0 && c.y > 0 && c.x < m_width - 1 && c.y < m_height - 1;
        for (int i = 0; i < 8; ++i) {
            // The direction wraps after 7: from start 6 the order is 6, 7, 0, 1 and so on to 5.
            const int d = (start + i) & 7;
            if (!inside) {
                const int x = c.x + kCodeDx[d], y = c.y + kCodeDy[d];
                // A neighbour outside the image is neither read nor marked: its offset would land
                // in another row or outside the buffers.
                if (x < 0 || y < 0 || x >= m_width || y >= m_height) continue;
            }
            // A pixel with a zero mask value counts as background whatever its own level, and is
            // marked visited like the rest.
            if (c.pixel[m_pixelOffset[d]] != m_background &&
                (!HasMask || c.mask[m_maskOffset[d]] != 0)) {
                c.x += kCodeDx[d];
                c.y += kCodeDy[d];
                c.index += m_indexOffset[d];
                c.pixel += m_pixelOffset[d];
                if (HasMask) c.mask += m_maskOffset[d];
                return d;
            }
            // The cursor has not moved yet, so the index is that of the neighbour just refused.
            // Marks are only ever set here, so they add up over successive calls on the same
            // array.
            visited[c.index + m_indexOffset[d]] = true;
        }
        return -1;
    }

    // For a pixel without foreground neighbours this gives p itself and a direction of -1.
    CvPoint next(CvPoint p, int start, bool* visited, int& direction) const {
        Cursor c = at(p);
        direction = step(c, start, visited);
        return cvPoint(c.x, c.y);
    }

    // Follows one closed boundary from start, labelling its pixels and appending its codes.
    // It stops when the first step is about to recur, appending that step once more.
    void trace(CvPoint start, unsigned int* labels, bool* visited, unsigned int label,
               bool internal, CvSeq* chain) const {
        Cursor c = at(start);
        // The first pixel and, below, the second one identify the first step, which the loop
        // compares against to know when the boundary has closed.
        const ptrdiff_t first = c.index;
        int d = step(c, internal ? kInternalStart : kExternalStart, visited);
        // Labelled before the test on d, so that an isolated pixel gets its label too; its chain
        // receives no code.
        labels[first] = label;
        if (d < 0) return;

        CvSeqWriter writer;
        // Codes go after those the chain already holds. The writer is opened only once there is a
        // step to write, and cvEndWriteSeq must close it so that the sequence's own count takes in
        // the new codes.
        cvStartAppendToSeq(chain, &writer);
        unsigned char code = static_cast<unsigned char>(d);
        CV_WRITE_SEQ_ELEM(code, writer);
        labels[c.index] = label;
        const ptrdiff_t second = c.index;
        for (;;) {
            // Being back on the first pixel is not enough to stop, since a boundary can pass
            // through it several times; the step leaving it must also lead to the second pixel.
            // For two pixels A and B the steps are A to B, B to A, A to B: three codes, the last
            // repeating the first.
            const bool fromStart = c.index == first;
            // The search starts one direction past the one leading back, so the pixel just left is
            // tried last. After d = 2 the order is 7, 0, 1, 2, 3, 4, 5, 6, where 6 is the way
            // back. That pixel is foreground, so a step is found each time and d stays within 0 to
            // 7.
            d = step(c, (d + 5) & 7, visited);
            labels[c.index] = label;
            code = static_cast<unsigned char>(d);
            CV_WRITE_SEQ_ELEM(code, writer);
            if (fromStart && c.index == second) break;
        }
        cvEndWriteSeq(&writer);
    }

private:
    const unsigned char* m_pixels;
    ptrdiff_t m_step;
    // Null, with a step of 0, when HasMask is false.
    const unsigned char* m_mask;
    ptrdiff_t m_maskStep;
    int m_width;
    int m_height;
    unsigned char m_background;
    ptrdiff_t m_pixelOffset[8];
    ptrdiff_t m_maskOffset[8];
    ptrdiff_t m_indexOffset[8];
};

// Rows are reached through the row step, so a step below the width (or negative) would make
// rows overlap or run before the buffer: such a header is refused like a broken one.
bool isValidHeader(const IplImage* image) {
    // The null test comes first because the others read the header. The row step counts bytes, so
    // comparing it with the width is enough only for one-byte pixels, which isGrey8 then demands.
    // A width or height of 0 passes; callers handle empty images themselves.
    return image != nullptr && image->nSize == static_cast<int>(sizeof(IplImage)) &&
           image->imageData != nullptr && image->width >= 0 && image->height >= 0 &&
           image->widthStep >= image->width;
}

// Reads the header unchecked, so isValidHeader must have passed first.
bool isGrey8(const IplImage* image) {
    return image->depth == static_cast<int>(IPL_DEPTH_8U) && image->nChannels == 1;
}

bool isAcceptedInput(const IplImage* image, const IplImage* mask) {
    if (!isValidHeader(image) || !isGrey8(image)) return false;
    if (mask == nullptr) return true;
    // One cursor walks image and mask together, so their sizes must agree; their row steps may
    // differ.
    return isValidHeader(mask) && isGrey8(mask) && mask->width == image->width &&
           mask->height == image->height;
}

template <bool HasMask>
void traceWith(IplImage* image, IplImage* mask, CvPoint start, unsigned int* labels, bool* visited,
               unsigned int label, bool internal, unsigned char background, CBlobContour* contour) {
    // The Plane lives for this one call. HasMask is fixed at compile time, so an unmasked trace
    // never touches the mask pointer.
    Plane<HasMask>(image, mask, background)
        .trace(start, labels, visited, label, internal, contour->GetChainCode());
}

template <bool HasMask>
CvPoint nextWith(IplImage* image, IplImage* mask, CvPoint p, bool* visited, short start,
                 unsigned char background, short& movement) {
    int d;
    // Keeping the low three bits brings any caller value into 0 to 7: 9 becomes 1 and -1 becomes
    // 7.
    const CvPoint q = Plane<HasMask>(image, mask, background).next(p, start & 7, visited, d);
    movement = static_cast<short>(d);
    return q;
}

}  // namespace

bool ComponentLabeling(IplImage* inputImage, IplImage* maskImage, unsigned char backgroundColor,
                       Blob_vector& blobs) {
    if (!isAcceptedInput(inputImage, maskImage)) return false;

    // An empty image is a success without blobs to add: the set is left as it was.
    if (inputImage->width == 0 || inputImage->height == 0) return true;
    // The image is its own frame: origin (0, 0) and its full size, unlike the window case in
    // labelWindow.
    const tqcv::detail::Placement itself{cvPoint(0, 0),
                                         cvSize(inputImage->width, inputImage->height)};
    return tqcv::detail::labelComponents(inputImage, maskImage, backgroundColor, 8, itself, blobs);
}

void ReleaseLabelingWorkspace() { tqcv::detail::releaseLabelingWorkspace(); }

namespace tqcv {

namespace {

bool isValid(const LabelOptions& options) {
    return options.connectivity == 8 || options.connectivity == 4;
}

// An 8-bit binary image the labelling owns: 255 on the foreground, 0 elsewhere.
struct Binary {
    // The header points into this array, so the pixels must live as long as the header is used.
    std::unique_ptr<unsigned char[]> pixels;
    IplImage header;

    // The pixels are left uninitialised, for the filling or splitting to write. cvInitImageHeader
    // may round the row step up, for example to 12 at width 10; cvSetData sets it back to 10, to
    // match a buffer of width times height bytes.
    bool allocate(const IplImage* like) {
        pixels.reset(
            new (std::nothrow) unsigned char[static_cast<std::size_t>(like->width) * like->height]);
        if (!pixels) return false;
        cvInitImageHeader(&header, cvSize(like->width, like->height), IPL_DEPTH_8U, 1);
        cvSetData(&header, pixels.get(), like->width);
        return true;
    }
    std::size_t step() const { return static_cast<std::size_t>(header.widthStep); }
};

// Calls label(image, mask, background) on a checked, non-empty input, or on the foreground
// prepared as the options ask (255 on 0, without a mask): holes filled first, so that a
// particle's holes make no maxima of its distance, then touching particles split. False when
// the prepared images' memory cannot be had.
template <typename Label>
bool labelPrepared(IplImage* image, IplImage* mask, unsigned char background,
                   const LabelOptions& options, Label label) {
    // With nothing to prepare, the caller's image, mask and background go through unchanged and no
    // memory is taken here.
    if (!options.fillHoles && !options.split) return label(image, mask, background);
    // The largest size_t stands for a size that cannot be had, so the call gives up before
    // allocating anything.
    if (labellingWorkspaceBytes(image->width, image->height) ==
        std::numeric_limits<std::size_t>::max())
        return false;
    // Declared outside the two branches because image may point at either header until label()
    // returns.
    Binary filled, split;
    if (options.fillHoles) {
        if (!filled.allocate(image) ||
            !detail::fillHoles(image, mask, background, options.connectivity, filled.pixels.get(),
                               filled.step()))
            return false;
        // The filled image already has the mask applied, so from here on the mask is dropped and 0
        // is the background. A split that follows reads this image instead of the caller's.
        image = &filled.header;
        mask = nullptr;
        background = 0;
    }
    if (options.split) {
        if (!split.allocate(image) ||
            !detail::splitTouching(image, mask, background, detail::kSplitTolerance,
                                   split.pixels.get(), split.step()))
            return false;
        image = &split.header;
        mask = nullptr;
        background = 0;
    }
    return label(image, mask, background);
}

}  // namespace

bool labelComponents(IplImage* image, IplImage* mask, unsigned char background,
                     const LabelOptions& options, Blob_vector& blobs) {
    if (!isAcceptedInput(image, mask) || !isValid(options)) return false;
    // Empty images return here, so the preparation and the labelling see at least one pixel.
    if (image->width == 0 || image->height == 0) return true;
    const detail::Placement itself{cvPoint(0, 0), cvSize(image->width, image->height)};
    return labelPrepared(image, mask, background, options,
                         [&](IplImage* input, IplImage* inputMask, unsigned char inputBackground) {
                             return detail::labelComponents(input, inputMask, inputBackground,
                                                            options.connectivity, itself, blobs);
                         });
}

bool labelWindow(IplImage* window, IplImage* mask, unsigned char background, CvPoint origin,
                 CvSize imageSize, Blob_vector& blobs) {
    return labelWindow(window, mask, background, origin, imageSize, LabelOptions(), blobs);
}

bool labelWindow(IplImage* window, IplImage* mask, unsigned char background, CvPoint origin,
                 CvSize imageSize, const LabelOptions& options, Blob_vector& blobs) {
    if (!isAcceptedInput(window, mask) || !isValid(options)) return false;
    // The window lies inside the image: every start point and measure stays within its size.
    if (origin.x < 0 || origin.y < 0 ||
        static_cast<long long>(origin.x) + window->width > imageSize.width ||
        static_cast<long long>(origin.y) + window->height > imageSize.height)
        return false;
    if (window->width == 0 || window->height == 0) return true;
    const detail::Placement placed{origin, imageSize};
    return labelPrepared(window, mask, background, options,
                         [&](IplImage* input, IplImage* inputMask, unsigned char inputBackground) {
                             return detail::labelComponents(input, inputMask, inputBackground,
                                                            options.connectivity, placed, blobs);
                         });
}

bool labelImage(IplImage* image, IplImage* mask, unsigned char background, std::int32_t* labels,
                std::size_t labelStep, BlobLabels* stats) {
    return labelImage(image, mask, background, labels, labelStep, stats, LabelOptions());
}

bool labelImage(IplImage* image, IplImage* mask, unsigned char background, std::int32_t* labels,
                std::size_t labelStep, BlobLabels* stats, const LabelOptions& options) {
    if (!isAcceptedInput(image, mask) || !isValid(options)) return false;
    // labelStep is in bytes: a width of 100 needs at least 400. A null labels pointer skips the
    // test.
    if (labels && labelStep < static_cast<std::size_t>(image->width) * sizeof(std::int32_t))
        return false;
    if (image->width == 0 || image->height == 0) {
        // The statistics are reset so that the caller does not read those of an earlier image; the
        // label buffer has nothing to write.
        if (stats) *stats = BlobLabels();
        return true;
    }
    // labelPrepared makes this test only when filling or splitting is asked for, so it is made
    // here for the plain case as well.
    if (labellingWorkspaceBytes(image->width, image->height) ==
        std::numeric_limits<std::size_t>::max())
        return false;
    return labelPrepared(image, mask, background, options,
                         [&](IplImage* input, IplImage* inputMask, unsigned char inputBackground) {
                             return detail::labelRuns(input, inputMask, inputBackground,
                                                      options.connectivity, labels, labelStep,
                                                      stats);
                         });
}

}  // namespace tqcv

void contourTracing(IplImage* image, IplImage* mask, CvPoint contourStart, unsigned int* labels,
                    bool* visitedPoints, unsigned int label, bool internalContour,
                    unsigned char backgroundColor, CBlobContour* currentBlobContour) {
    // The headers are not checked here: the start must be a pixel of the image, and both arrays
    // need an entry for each pixel, width times height.
    if (mask)
        traceWith<true>(image, mask, contourStart, labels, visitedPoints, label, internalContour,
                        backgroundColor, currentBlobContour);
    else
        traceWith<false>(image, mask, contourStart, labels, visitedPoints, label, internalContour,
                         backgroundColor, currentBlobContour);
}

CvPoint tracer(IplImage* image, IplImage* mask, CvPoint P, bool* visitedPoints,
               short initialMovement, unsigned char backgroundColor, short& movement) {
    // Gives P back, with movement -1, when P has no foreground neighbour.
    return mask ? nextWith<true>(image, mask, P, visitedPoints, initialMovement, backgroundColor,
                                 movement)
                : nextWith<false>(image, mask, P, visitedPoints, initialMovement, backgroundColor,
                                  movement);
}
