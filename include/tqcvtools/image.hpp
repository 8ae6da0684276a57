// Image support: owning holders for one OpenCV image or matrix, and image files
// under narrow or wide path names.
#ifndef TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP
#define TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP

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

#endif  // TQCV_INCLUDE_TQCVTOOLS_IMAGE_HPP
