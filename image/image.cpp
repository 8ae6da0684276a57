// Image holders: CIplImage and CCvMat, owning one OpenCV image or matrix, and the narrow and
// wide image file functions CVLOADIMAGE and CVSAVEIMAGE.
#include <tqcvtools/image.hpp>

#include "filename.hpp"
#include "image/legacy_io.hpp"

namespace {

template <typename Path>
IplImage* loadThroughFileName(const Path* path, int flags) {
    // A null path loads nothing rather than handing OpenCV a null name.
    if (!path) return nullptr;
    // The name object stays alive until the load returns, so a pointer into it would remain valid.
    tqsdll::FileName name(path);
    return tqcv::detail::legacyLoadImage(name.ToShortPathName(nullptr), flags);
}

// Lets the copying members treat an empty holder like any other: its copy is empty too.
IplImage* cloneOrNull(const IplImage* image) { return image ? cvCloneImage(image) : nullptr; }

}  // namespace

// ---- CIplImage ----------------------------------------------------------------------------

CIplImage::CIplImage() : m_image(nullptr) {}

CIplImage::CIplImage(const CIplImage& other) : m_image(cloneOrNull(other.m_image)) {}

CIplImage::CIplImage(int width, int height, int depth, int channels)
    : m_image(cvCreateImage(cvSize(width, height), depth, channels)) {}

CIplImage::CIplImage(CvSize size, int depth, int channels)
    : m_image(cvCreateImage(size, depth, channels)) {}

// Copies the image, so the caller still owns and releases the original; Set is the member that
// takes ownership.
CIplImage::CIplImage(const IplImage* image) : m_image(cloneOrNull(image)) {}

// A failed load raises no error here but leaves the holder empty, which HasImage reveals.
CIplImage::CIplImage(const char* path, int flags) : m_image(loadThroughFileName(path, flags)) {}

CIplImage::~CIplImage() { Free(); }

// May be called repeatedly. Pointers handed out earlier by GetPtr dangle afterwards.
void CIplImage::Free() {
    if (m_image) cvReleaseImage(&m_image);
    m_image = nullptr;
}

bool CIplImage::Create(int width, int height, int depth, int channels) {
    return Create(cvSize(width, height), depth, channels);
}

bool CIplImage::Create(CvSize size, int depth, int channels) {
    // Releasing first avoids holding both images in memory. As Free also nulls the member, an
    // OpenCV error in the allocation leaves an empty holder, not a dangling pointer.
    Free();
    m_image = cvCreateImage(size, depth, channels);
    return m_image != nullptr;
}

bool CIplImage::Clone(IplImage* image) {
    // Copy first, release afterwards, so that cloning the held image works.
    IplImage* copy = cloneOrNull(image);
    Free();
    // A null argument therefore empties the holder and returns false.
    m_image = copy;
    return m_image != nullptr;
}

void CIplImage::Set(IplImage* image) {
    // Without this test, setting the held image again would release it and then keep the dead
    // pointer. Any other image becomes the holder's to release, and null just empties it.
    if (image == m_image) return;
    Free();
    m_image = image;
}

bool CIplImage::Load(const char* path, int flags) {
    // The former image is gone even if the load then fails.
    Free();
    m_image = loadThroughFileName(path, flags);
    return m_image != nullptr;
}

bool CIplImage::Load(const wchar_t* path, int flags) {
    Free();
    m_image = loadThroughFileName(path, flags);
    return m_image != nullptr;
}

int CIplImage::Save(const char* path) {
    // -1 marks an empty holder, distinct from the 0 of a failed save and the 1 of success. The
    // quality of 99 takes effect only for names ending in ".jpg".
    if (!m_image) return -1;
    return CVSAVEIMAGE(path, m_image, 99);
}

bool CIplImage::HasImage() const { return m_image != nullptr; }

// The holder keeps ownership: callers must not release the result, nor use it after the image is
// replaced.
IplImage* CIplImage::GetPtr() const { return m_image; }

IplImage* CIplImage::operator()() const { return m_image; }

CIplImage& CIplImage::operator=(const CIplImage& other) {
    if (this == &other) return *this;
    // Cloning before the release keeps the old image if the clone raises an error.
    IplImage* copy = cloneOrNull(other.m_image);
    Free();
    m_image = copy;
    return *this;
}

// ---- CCvMat -------------------------------------------------------------------------------

CCvMat::CCvMat(int rows, int cols, int type) : m_mat(cvCreateMat(rows, cols, type)) {}

CCvMat::CCvMat(const CCvMat& other) : m_mat(other.m_mat ? cvCloneMat(other.m_mat) : nullptr) {}

CCvMat::~CCvMat() { Free(); }

void CCvMat::Free() {
    if (m_mat) cvReleaseMat(&m_mat);
    m_mat = nullptr;
}

bool CCvMat::Create(int rows, int cols, int type) {
    // As in CIplImage, the old matrix goes first, so a failed allocation leaves the holder empty.
    Free();
    m_mat = cvCreateMat(rows, cols, type);
    return m_mat != nullptr;
}

bool CCvMat::Ok() const { return m_mat != nullptr; }

CvMat* CCvMat::operator()() const { return m_mat; }

CCvMat& CCvMat::operator=(const CCvMat& other) {
    if (this == &other) return *this;
    // The copy owns its own data, so the two holders can be changed and released independently.
    CvMat* copy = other.m_mat ? cvCloneMat(other.m_mat) : nullptr;
    Free();
    m_mat = copy;
    return *this;
}

// ---- CvException --------------------------------------------------------------------------

CvException::CvException() : m_number(0) {}

CvException::CvException(int number) : m_number(number) {}

CvException& CvException::operator=(const CvException& other) {
    m_number = other.m_number;
    return *this;
}

int CvException::Nr() const { return m_number; }

// ---- Image files --------------------------------------------------------------------------

IplImage* CVLOADIMAGE(const char* path, int flags) { return loadThroughFileName(path, flags); }

IplImage* CVLOADIMAGE(const wchar_t* path, int flags) { return loadThroughFileName(path, flags); }

int CVSAVEIMAGE(const char* path, const void* image, int quality) {
    // A null path saves nothing: no file is touched.
    if (!path) return 0;
    return tqcv::detail::saveWithQuality(path, image, quality);
}

int CVSAVEIMAGE(const wchar_t* path, const void* image, int quality) {
    // Null is caught before a FileName is built from it.
    if (!path) return 0;
    tqsdll::FileName name(path);
    // The narrow overload does the saving, so both path types share one quality rule and one
    // result.
    return CVSAVEIMAGE(name.ToShortPathName(nullptr), image, quality);
}
