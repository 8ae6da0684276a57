// Image support: owning holders for one OpenCV image or matrix, and image files
// under narrow or wide path names.
//
//   CIplImage grey;
//   if (!grey.Load(L"Zellen-\u00e4.png", 0)) return 1;  // a wide path, loaded as 8-bit grey
//   CVSAVEIMAGE("copy.jpg", grey.GetPtr(), 90);  // written whole or not at all
//
//   std::string why;  // the checked reader says why it refuses a file
//   CIplImage checked;
//   checked.Set(tqcv::readImageFile("cut.jpg", "'cut.jpg'", 0, 0, &why));
#ifndef TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP
#define TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP

#include <string>

#include <opencv2/core/core_c.h>

#include <tqcvtools/export.hpp>

/// Owning holder of one IplImage. The held image is released with cvReleaseImage when
/// it is replaced, freed or when the holder is destroyed. Pointers handed out stay owned
/// by the holder.
class TQCV_EXPORTS CIplImage {
public:
    CIplImage();
    /// Holds a clone of the other's image (empty when the other is empty).
    CIplImage(const CIplImage& other);
    CIplImage(int width, int height, int depth, int channels);
    CIplImage(CvSize size, int depth, int channels);
    /// Holds a clone of the image; empty when the pointer is null.
    CIplImage(const IplImage* image);
    /// Loads the file as Load does; empty when loading fails.
    CIplImage(const char* path, int flags);
    ~CIplImage();

    /// Releases the held image, if any. Harmless when called repeatedly.
    void Free();
    bool Create(int width, int height, int depth, int channels);
    bool Create(CvSize size, int depth, int channels);
    /// Clones the given image first, then releases the old one: cloning the held image works.
    bool Clone(IplImage* image);
    /// Takes ownership of the given image without copying it.
    void Set(IplImage* image);
    /// Releases the held image, then holds the file's image as CVLOADIMAGE reads it; false
    /// (and empty) when it cannot be read.
    bool Load(const char* path, int flags);
    bool Load(const wchar_t* path, int flags);
    /// -1 when empty (no file is touched), else the result of CVSAVEIMAGE with quality 99.
    int Save(const char* path);
    bool HasImage() const;
    IplImage* GetPtr() const;
    IplImage* operator()() const;
    CIplImage& operator=(const CIplImage& other);

private:
    IplImage* m_image;
};

/// Owning holder of one CvMat. Copies clone the matrix, so no two holders release one.
class TQCV_EXPORTS CCvMat {
public:
    CCvMat(int rows, int cols, int type);
    CCvMat(const CCvMat& other);
    ~CCvMat();

    void Free();
    bool Create(int rows, int cols, int type);
    bool Ok() const;
    CvMat* operator()() const;
    CCvMat& operator=(const CCvMat& other);

private:
    CvMat* m_mat;
};

/// A small exception record carrying one number; offered to hosts, never thrown here.
class TQCV_EXPORTS CvException {
public:
    CvException();
    CvException(int number);
    CvException& operator=(const CvException& other);
    int Nr() const;

private:
    int m_number;
};

/// Loads an image file; the caller releases the result with cvReleaseImage. Null when the
/// file cannot be read (or the path is null): a path that is no readable regular file (a FIFO,
/// device or folder is refused at once, never opened), a file OpenCV cannot decode, or a header
/// declaring more pixels than OpenCV's reader accepts. Nothing is thrown for an unreadable file.
/// The flags are cv::imread's (same values as the legacy colour flag: -1 unchanged, 0 grey,
/// 1 colour, ...).
TQCV_EXPORTS IplImage* CVLOADIMAGE(const char* path, int flags);
TQCV_EXPORTS IplImage* CVLOADIMAGE(const wchar_t* path, int flags);

/// Saves an IplImage or CvMat; the format follows from the name's extension. The JPEG
/// quality is passed only for names ending in ".jpg". The file is encoded in memory, written
/// beside the target and renamed over it (a link is followed; a device is written directly).
/// Returns 1 when the whole file is in place, 0 when it could not be written (the previous
/// file is then intact) or the path is null; OpenCV's errors about the request (for example an
/// extension without a writer) pass through.
TQCV_EXPORTS int CVSAVEIMAGE(const char* path, const void* image, int quality);
TQCV_EXPORTS int CVSAVEIMAGE(const wchar_t* path, const void* image, int quality);

namespace tqcv {

/// What the first bytes of an image file say, read without decoding it.
struct ImageFileHeader {
    /// "png", "jpeg", "bmp", "pnm", "tiff", "webp", "sunras", or empty when the format is none of
    /// these (a decoder may still know it).
    std::string format;
    /// False when the format is known but its header holds no usable size (cut short, a JPEG
    /// whose height comes later in a DNL marker, a BigTIFF).
    bool sized = false;
    unsigned long long width = 0, height = 0;
    /// The channels the header declares (1 grey, 2 grey and alpha, 3 colour, 4 colour and
    /// alpha; a palette counts as colour), read for PNG and JPEG; 0 when it does not say.
    int channels = 0;
};

/// Reads the header of a readable regular file. Never throws for malformed content: an
/// unreadable header gives an unsized result.
TQCV_EXPORTS ImageFileHeader readImageFileHeader(const std::string& path);

/// The largest image OpenCV's reader accepts, in pixels: OPENCV_IO_MAX_IMAGE_PIXELS when it is
/// set to a number, else 2^30.
TQCV_EXPORTS unsigned long long openCvPixelLimit();

/// Why readImageFile did not read a file.
enum class ImageFileFault {
    kNone,
    kUnreadable,  ///< no readable regular file: missing, a folder, a FIFO or device, no rights
    kTooLarge,    ///< its header (or, for formats whose header is not read, its pixels) declares
                  ///< more pixels than allowed; refused before decoding where the header says so
    kDamaged,     ///< JPEG data cut short or damaged, which the decoder would only warn about
    kUndecodable  ///< no decoder takes it
};

/// Reads an image file with every check made before its pixels are decoded, so that the tool
/// and the Python module refuse the same files. `flags` are cv::imread's (-1 keeps channels and
/// depth); `maxPixels` 0 means openCvPixelLimit(); `label` names the file in the message
/// ("'a.png'", "--mask 'm.png'"). Returns the image, which the caller owns as CVLOADIMAGE's
/// (CIplImage::Set adopts it), or null with `*error` (when given) one of "cannot read LABEL:
/// REASON", "LABEL is WxH pixels, more than the N pixels allowed", "cannot use LABEL: its JPEG
/// data is damaged or cut short (DETAIL)" and "cannot decode LABEL as an image", and `*fault`
/// its kind. Example:
///
///   std::string why;
///   CIplImage image;
///   image.Set(tqcv::readImageFile(path, "'" + path + "'", 0, 0, &why));
///   if (!image.GetPtr()) std::cerr << why << "\n";
TQCV_EXPORTS IplImage* readImageFile(const std::string& path, const std::string& label, int flags,
                                     unsigned long long maxPixels, std::string* error,
                                     ImageFileFault* fault = nullptr);

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP
