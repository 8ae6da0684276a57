// Uses the installed headers and library the way a host does.
#include <cstdio>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

int main() {
    CIplImage image(32, 16, IPL_DEPTH_8U, 1);
    if (!image.HasImage()) return 1;
    cvSet(image(), cvScalarAll(128));
    if (image.Save("consumer.png") != 1) return 2;
    CIplImage back("consumer.png", 0);
    if (!back.HasImage() || back()->width != 32 || back()->height != 16) return 3;
    std::printf("consumer: saved and loaded a %dx%d image\n", back()->width, back()->height);
    return 0;
}
