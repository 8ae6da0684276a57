// libjpeg run over a whole file with an error manager that keeps its warnings.
#include "image/jpeg_check.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tqcv::detail {

namespace {

struct Checker {
    jpeg_error_mgr manager;  // first, so that the library's pointer is also ours
    std::jmp_buf fatal;
    char first[JMSG_LENGTH_MAX];  // plain storage: it is written on the way to a longjmp
};

void keepMessage(j_common_ptr info) {
    Checker* checker = reinterpret_cast<Checker*>(info->err);
    if (checker->first[0] != '\0') return;
    (*info->err->format_message)(info, checker->first);
}

void onError(j_common_ptr info) {
    keepMessage(info);
    std::longjmp(reinterpret_cast<Checker*>(info->err)->fatal, 1);
}

void onMessage(j_common_ptr info, int level) {
    if (level < 0) keepMessage(info);  // -1: a warning about damaged data; others are traces
}

// Closes the file however the check ends.
struct File {
    std::FILE* handle;
    ~File() {
        if (handle) std::fclose(handle);
    }
};

}  // namespace

std::string jpegDamage(const std::string& path) {
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.handle) return "cannot open the file";
    Checker checker;
    checker.first[0] = '\0';
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&checker.manager);
    checker.manager.error_exit = onError;
    checker.manager.emit_message = onMessage;
    // Between setjmp and a longjmp only C structures change (the row buffer comes from
    // libjpeg's own pool), so the jump skips no destructor and leaves no object half made.
    if (setjmp(checker.fatal)) {
        jpeg_destroy_decompress(&info);
        return checker.first[0] ? std::string(checker.first) : std::string("damaged JPEG data");
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.handle);
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE)
        info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
        info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::string(checker.first);
}

}  // namespace tqcv::detail
