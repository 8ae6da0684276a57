// The imaging conditions of the board benchmarks that render their own targets (ChArUco boards
// and circle grids), shared so that their tables describe the same views.
#ifndef TQCV_BENCH_BOARD_CONDITIONS_HPP
#define TQCV_BENCH_BOARD_CONDITIONS_HPP

namespace tqcv::bench {

// Gaussian optical blur (px) and noise (grey levels) of the rendered views.
struct BoardCondition {
    const char* name;
    double blur, noise;
};

inline constexpr BoardCondition kBoardConditions[] = {{"blur 0.8, noise 1", 0.8, 1},
                                                      {"blur 1.5, noise 3", 1.5, 3}};

}  // namespace tqcv::bench

#endif  // TQCV_BENCH_BOARD_CONDITIONS_HPP
