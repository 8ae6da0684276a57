// The crossing benchmark's conditions and its random patches, shared by the benchmarks that
// measure on them, so that every table describes the same crossings.
#ifndef TQCV_BENCH_CROSSING_CONDITIONS_HPP
#define TQCV_BENCH_CROSSING_CONDITIONS_HPP

#include <opencv2/core.hpp>

#include "tests/support/synthetic_target.hpp"

namespace tqcv::bench {

// Grey levels of the dark and light squares.
struct Field {
    double dark, light;
};

// Gaussian blur (px) and noise (grey levels) of a patch.
struct Degradation {
    double blur, noise;
};

inline constexpr int kPatchSides[] = {363, 121};
inline constexpr Field kFields[] = {{40, 210}, {100, 140}};
inline constexpr Degradation kDegradations[] = {{0, 0}, {1.0, 5}, {2.5, 10}, {0, 10}, {2.5, 0}};
// The crossing lies uniformly within this many pixels of the patch's middle.
inline constexpr double kSpread = 3.0;

// A side x side patch of one condition: crossing placed within kSpread of the middle, turned by an
// angle uniform in [0, 90) degrees, noise seeded from rng (drawn in that order).
inline test::TargetSpec randomCrossing(int side, Field field, Degradation degradation,
                                       cv::RNG& rng) {
    test::TargetSpec s;
    s.width = s.height = side;
    const double middle = (side - 1) / 2.0;
    s.cx = middle + rng.uniform(-kSpread, kSpread);
    s.cy = middle + rng.uniform(-kSpread, kSpread);
    s.angleDeg = rng.uniform(0.0, 90.0);
    s.dark = field.dark;
    s.light = field.light;
    s.blurSigma = degradation.blur;
    s.noiseSigma = degradation.noise;
    s.seed = rng.next();
    return s;
}

}  // namespace tqcv::bench

#endif  // TQCV_BENCH_CROSSING_CONDITIONS_HPP
