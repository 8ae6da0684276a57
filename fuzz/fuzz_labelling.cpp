// Fuzzes component labelling and everything built on its blobs: images of 1 to 64 pixels a
// side with arbitrary pixels, row steps, regions of interest and depths, an optional mask
// (sometimes of another size or depth), any background value. The labelling result is checked
// against a plain flood fill; then the blobs are measured, copied and joined.
#include <opencv2/core.hpp>
#include <tqcvtools/blob.hpp>
#include <vector>

#include "fuzz_images.hpp"
#include "fuzz_input.hpp"

using tqcvfuzz::ByteReader;
using tqcvfuzz::require;

namespace {

// The 8 chain-code steps, y growing downwards.
const int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Region {
    int firstX, firstY;
    int minX, minY, maxX, maxY;
    int pixels;
};

// Labels the foreground by a flood fill; regions come out in raster order of their first pixel.
class Reference {
public:
    Reference(const tqcvfuzz::ByteImage& image, const tqcvfuzz::ByteImage* mask,
              unsigned char background)
        : m_w(image.width()), m_h(image.height()), m_label(static_cast<size_t>(m_w) * m_h, -1) {
        std::vector<char> fg(m_label.size());
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                fg[index(x, y)] = image.at(x, y) != background && (!mask || mask->at(x, y) != 0);
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                if (fg[index(x, y)] && m_label[index(x, y)] < 0) fill(fg, x, y);
    }

    const std::vector<Region>& regions() const { return m_regions; }
    int labelAt(int x, int y) const { return inside(x, y) ? m_label[index(x, y)] : -1; }

private:
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_w && y < m_h; }
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_w + x; }

    void fill(const std::vector<char>& fg, int x0, int y0) {
        const int id = static_cast<int>(m_regions.size());
        Region r{x0, y0, x0, y0, x0, y0, 0};
        std::vector<std::pair<int, int>> stack{{x0, y0}};
        m_label[index(x0, y0)] = id;
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            ++r.pixels;
            r.minX = std::min(r.minX, x);
            r.maxX = std::max(r.maxX, x);
            r.minY = std::min(r.minY, y);
            r.maxY = std::max(r.maxY, y);
            for (int d = 0; d < 8; ++d) {
                const int nx = x + kStepX[d], ny = y + kStepY[d];
                if (inside(nx, ny) && fg[index(nx, ny)] && m_label[index(nx, ny)] < 0) {
                    m_label[index(nx, ny)] = id;
                    stack.emplace_back(nx, ny);
                }
            }
        }
        m_regions.push_back(r);
    }

    int m_w, m_h;
    std::vector<int> m_label;
    std::vector<Region> m_regions;
};

// Every step of the outer chain stays in the blob's own region; the last code repeats the first.
void checkExternalChain(CBlob& blob, const Reference& ref, int region) {
    CBlobContour* contour = blob.GetExternalContour();
    require(contour != nullptr, "external contour exists");
    CvSeq* codes = contour->GetChainCode();
    require(codes != nullptr, "labelled blob has a chain-code sequence");
    const Region& r = ref.regions()[region];
    int x = r.firstX, y = r.firstY;
    const int n = codes->total;
    require(n != 0 || r.pixels == 1, "only a lone pixel has no chain codes", region, r.pixels);
    for (int i = 0; i < n; ++i) {
        const int code = *reinterpret_cast<const signed char*>(cvGetSeqElem(codes, i));
        require(code >= 0 && code < 8, "chain code in 0..7", code, i);
        x += kStepX[code];
        y += kStepY[code];
        require(ref.labelAt(x, y) == region, "chain step stays in its region", x, y);
    }
    if (n > 0) {
        const int first = *reinterpret_cast<const signed char*>(cvGetSeqElem(codes, 0));
        const int last = *reinterpret_cast<const signed char*>(cvGetSeqElem(codes, n - 1));
        require(first == last, "last chain code repeats the first", first, last);
    }
}

void checkAgainstReference(Blob_vector& blobs, const Reference& ref, int width, int height) {
    const std::vector<Region>& regions = ref.regions();
    require(blobs.size() == regions.size(), "blob count equals 8-connected region count",
            static_cast<long>(blobs.size()), static_cast<long>(regions.size()));
    for (size_t i = 0; i < blobs.size(); ++i) {
        CBlob& blob = *blobs[i];
        const Region& r = regions[i];
        require(blob.GetID() == i + 1, "identifiers 1..n in order", blob.GetID(), i + 1);
        checkExternalChain(blob, ref, static_cast<int>(i));
        const CvRect box = blob.GetBoundingBox();
        require(
            box.x >= 0 && box.y >= 0 && box.x + box.width < width && box.y + box.height < height,
            "bounding box inside the image", box.x, box.y);
        if (r.pixels == 1) {
            require(box.x == 0 && box.y == 0 && box.width == 0 && box.height == 0,
                    "a blob without points has the empty box");
        } else {
            require(box.x == r.minX && box.y == r.minY, "box origin is the region's", box.x, box.y);
            require(box.x + box.width == r.maxX && box.y + box.height == r.maxY,
                    "box extent is the region's", box.width, box.height);
        }
        require(blob.Area() >= 0.0, "area is not negative");
    }
}

// Every measure of one blob; OpenCV's own errors (sizes it rejects) pass through by design.
void measure(CBlob& blob, IplImage* grey, IplImage* mask, ByteReader& in) {
    try {
        (void)blob.Area();
        (void)blob.Perimeter();
        for (int p = -1; p <= 4; ++p)
            for (int q = -1; q <= 4; ++q)
                if (p < 0 || q < 0 || p > 3 || q > 3 || p + q <= 3) (void)blob.Moment(p, q);
        (void)blob.ExternPerimeter(in.flag() ? mask : nullptr, in.flag(), in.flag());
        (void)blob.Exterior(mask, in.flag(), in.flag());
        (void)blob.GetEllipse();
        (void)blob.MinX();
        (void)blob.MaxY();
        if (CvSeq* hull = blob.GetConvexHull()) cvClearSeq(hull);
        (void)blob.Mean(grey);
        (void)blob.StdDev(grey);
    } catch (const cv::Exception&) {
    }
}

void exerciseBlobs(Blob_vector& blobs, tqcvfuzz::ByteImage& image, IplImage* mask8,
                   ByteReader& in) {
    IplImage* grey = image.header();
    CBlob empty;
    measure(empty, grey, mask8, in);
    for (size_t i = 0; i < blobs.size() && i < 64; ++i) {
        CBlob copy(*blobs[i]);
        CBlob fromPointer(blobs[i]);
        CBlob assigned;
        assigned = copy;
        CBlob& self = assigned;
        assigned = self;  // self-assignment keeps the blob
        measure(*blobs[i], grey, mask8, in);
        measure(copy, grey, mask8, in);
        if (in.flag() && i + 1 < blobs.size()) {
            fromPointer.JoinBlob(blobs[i + 1]);
            measure(fromPointer, grey, mask8, in);
        }
        IplImage* canvas = cvCreateImage(cvSize(image.width(), image.height()), IPL_DEPTH_8U, 1);
        cvSetZero(canvas);
        assigned.FillBlob(canvas, cvScalarAll(255));
        cvReleaseImage(&canvas);
    }
}

bool isGrey8(const IplImage* image) {
    return image->depth == IPL_DEPTH_8U && image->nChannels == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const int width = in.range(1, 64);
    const int height = in.range(1, 64);
    const unsigned char background = in.byte();
    tqcvfuzz::ByteImage image = tqcvfuzz::ByteImage::decode(width, height, background, in);

    // The mask: none, matching, of another size (rejected) or of another depth.
    const int maskKind = in.range(0, 3);
    const int maskW = maskKind == 2 ? in.range(1, 65) : width;
    const int maskH = maskKind == 2 ? in.range(1, 65) : height;
    tqcvfuzz::ByteImage mask = tqcvfuzz::ByteImage::decodeMask(maskW, maskH, maskKind == 3, in);
    const bool useMask = maskKind != 0;
    const bool maskFits = maskW == width && maskH == height && isGrey8(mask.header());

    Blob_vector blobs;
    const bool ok = ComponentLabeling(image.header(), useMask ? mask.header() : nullptr,
                                      background, blobs);
    // Only 8-bit single-channel images and masks of the image's size are labelled.
    if (!isGrey8(image.header()) || (useMask && !maskFits)) {
        require(!ok && blobs.empty(), "unsuitable input is rejected, list untouched");
        return 0;
    }
    require(ok, "valid input is labelled");
    const Reference ref(image, useMask ? &mask : nullptr, background);
    checkAgainstReference(blobs, ref, width, height);

    // A plain 8-bit mask of the image's size for the border measures.
    IplImage* mask8 = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            CV_IMAGE_ELEM(mask8, unsigned char, y, x) = useMask ? mask.at(x, y) : image.at(x, y);
    exerciseBlobs(blobs, image, mask8, in);
    cvReleaseImage(&mask8);

    // Labelling keeps no state: a second call gives the same blobs.
    Blob_vector again;
    require(ComponentLabeling(image.header(), useMask ? mask.header() : nullptr, background, again),
            "second labelling succeeds");
    require(again.size() == blobs.size(), "second labelling gives the same count");
    for (CBlob* b : again) delete b;
    for (CBlob* b : blobs) delete b;
    return 0;
}
