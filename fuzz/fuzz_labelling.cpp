// Fuzzes component labelling and everything built on its blobs: images of 1 to 64 pixels a
// side with arbitrary pixels, row steps, regions of interest and depths, an optional mask
// (sometimes of another size or depth), any background value. The labelling result is checked
// against a plain flood fill; then the blobs are measured, copied and joined.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <tqcvtools/blob.hpp>
#include <vector>

#include "blob_operators.hpp"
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

// Every feature operator, its parameters taken from the input.
tqcvfuzz::Operators makeOperators(IplImage* grey, IplImage* mask, ByteReader& in) {
    tqcvfuzz::OperatorParameters a;
    a.grey = in.flag() ? grey : nullptr;
    a.mask = in.flag() ? mask : nullptr;
    a.xBorder = in.flag();
    a.yBorder = in.flag();
    a.p = in.range(-1, 3);
    a.q = in.range(-1, 3);
    a.x = in.anyFloat();
    a.y = in.anyFloat();
    a.point = cvPoint2D32f(in.anyFloat(), in.anyFloat());
    return tqcvfuzz::everyOperator(a);
}

int countLines(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    int lines = 0;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) lines += c == '\n';
    std::fclose(file);
    return lines;
}

// Sets: labelling, copies, joins, added blobs, every operator on every blob, filters (also in
// place), ranks and the report; the counts must add up.
void exerciseSets(tqcvfuzz::ByteImage& image, IplImage* mask, unsigned char background,
                  IplImage* mask8, ByteReader& in) {
    CBlobResult labelled(image.header(), mask, background);
    const int n = labelled.GetNumBlobs();
    CBlobResult copy(labelled);
    CBlobResult joined = copy + labelled;
    require(joined.GetNumBlobs() == 2 * n, "a join holds both sets", joined.GetNumBlobs(), n);
    const CBlobResult& constSet = labelled;
    for (int index : {-1, 0, n - 1, n}) {
        const bool valid = index >= 0 && index < n;
        try {
            CBlob blob = constSet.GetBlob(index);
            copy.AddBlob(&blob);
            copy.AddBlob(nullptr);
            require(valid, "an index out of range is refused", index, n);
        } catch (int code) {
            require(!valid && code == BlobIndexOutOfRange, "out of range throws 1000", code, index);
        }
    }
    // Indices 0 and n - 1 are valid in a set with blobs; a null blob adds nothing.
    require(copy.GetNumBlobs() == n + (n > 0 ? 2 : 0), "added blobs are kept", copy.GetNumBlobs(),
            n);

    auto ops = makeOperators(image.header(), mask8, in);
    for (auto& op : ops) {
        try {
            const std::vector<double> values = labelled.GetSTLResult(op.get());
            require(static_cast<int>(values.size()) == n, "one value per blob");
            if (n > 0) (void)labelled.GetNumber(in.range(0, n - 1), op.get());
        } catch (const cv::Exception&) {
            // Moments of an order OpenCV refuses: its error passes through.
        }
    }

    // Filters into the set itself and into another set, and ranks, with any operator.
    for (int round = 0; round < 4 && in.remaining() > 0; ++round) {
        COperadorBlob* op = ops[in.range(0, static_cast<int>(ops.size()) - 1)].get();
        const int action = in.range(0, 3), condition = in.range(2, 11);
        const double low = in.range(-2, 40), high = in.range(-2, 40);
        try {
            CBlobResult into;
            constSet.Filter(into, action, op, condition, low, high);
            const int before = copy.GetNumBlobs();
            copy.Filter(copy, action, in.flag() ? op : nullptr, condition, low, high);
            require(copy.GetNumBlobs() <= before, "filtering in place never grows the set");
            require(into.GetNumBlobs() <= n, "a filter selects at most every blob");
            CBlob ranked;
            constSet.GetNthBlob(op, in.range(-1, n), ranked);
        } catch (const cv::Exception&) {
        }
    }

    const std::string report = "/tmp/tqcv-fuzz-report-" + std::to_string(getpid()) + ".txt";
    std::vector<char> name(report.begin(), report.end());
    name.push_back('\0');
    joined.PrintBlobs(name.data());
    require(countLines(report) == joined.GetNumBlobs(), "one report line per blob",
            countLines(report), joined.GetNumBlobs());
    std::remove(report.c_str());
    joined.ClearBlobs();
    require(joined.GetNumBlobs() == 0, "a cleared set is empty");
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
    const bool ok =
        ComponentLabeling(image.header(), useMask ? mask.header() : nullptr, background, blobs);
    // Only 8-bit single-channel images and masks of the image's size are labelled.
    if (!isGrey8(image.header()) || (useMask && !maskFits)) {
        require(!ok && blobs.empty(), "unsuitable input is rejected, list untouched");
        try {
            CBlobResult rejected(image.header(), useMask ? mask.header() : nullptr, background);
            tqcvfuzz::fail("a set from rejected input is refused", 0, 0);
        } catch (int code) {
            require(code == LabellingFailed, "rejected labelling throws 1001", code);
        }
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
    exerciseSets(image, useMask ? mask.header() : nullptr, background, mask8, in);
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
