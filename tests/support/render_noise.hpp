// The last step of every rendered test image: Gaussian sensor noise from a seed, then 8 bits.
#ifndef TQCV_TESTS_SUPPORT_RENDER_NOISE_HPP
#define TQCV_TESTS_SUPPORT_RENDER_NOISE_HPP

#include <opencv2/core.hpp>

namespace tqcv::test {

/// `img` (CV_32F grey levels) plus normal noise of standard deviation `sigma` (none when 0),
/// reproducible from `seed`, rounded and saturated to CV_8U.
inline cv::Mat noisyBytes(cv::Mat img, double sigma, unsigned long long seed) {
    CV_Assert(img.type() == CV_32F);
    if (sigma > 0) {
        cv::Mat noise(img.size(), CV_32F);
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
        img += noise;
    }
    cv::Mat out;
    img.convertTo(out, CV_8U);  // rounds and saturates
    return out;
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_RENDER_NOISE_HPP
