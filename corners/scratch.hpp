// The refinement's scratch: float matrices of one thread, kept from call to call, and the
// constants its parts share.
#ifndef TQCV_CORNERS_SCRATCH_HPP
#define TQCV_CORNERS_SCRATCH_HPP

#include <vector>

#include <opencv2/core.hpp>

namespace tqcv {
namespace detail {

constexpr double kPi = 3.14159265358979323846;

// Float matrices of one thread, kept from call to call. A refinement needs a few as large as
// its patch (a quarter megabyte each at radius 120); fresh ones of that size come from the
// system page by page, zeroed, on every call, which costs as much as the work on them. Each
// slot grows to the largest matrix it has held on its thread.
class Scratch {
public:
    enum Slot { kRegion, kValues, kDx, kDy, kTurned, kPerFit };
    enum Fit { kWhole = 0, kFirst = kPerFit, kModel = 2 * kPerFit, kSlots };

    static Scratch& local() {
        thread_local Scratch scratch;
        return scratch;
    }

    // A rows x cols float matrix in the slot, its contents undefined.
    cv::Mat take(int slot, int rows, int cols) {
        CV_DbgAssert(slot >= 0 && slot < kSlots && rows > 0 && cols > 0);
        std::vector<float>& data = m_data[slot];
        const size_t size = static_cast<size_t>(rows) * static_cast<size_t>(cols);
        if (data.size() < size) data.resize(size);
        return cv::Mat(rows, cols, CV_32F, data.data());
    }

private:
    std::vector<float> m_data[kSlots];
};

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CORNERS_SCRATCH_HPP
