// Quadratic peak fit: a least-squares quadratic surface over a small grid of samples, and the
// stationary point of such a surface found along the principal axes of its curvature.
#ifndef TQCV_TARGET_PEAK_FIT_HPP
#define TQCV_TARGET_PEAK_FIT_HPP

namespace tqmath {

/// Results of recLocally.
enum FitResult {
    kFitOk = 0,
    kFitBadArguments = -1,  ///< null pointer, or the window does not lie inside the grid
    kFitSingular = -2       ///< the samples cannot determine six coefficients
};

/// Results of calc_min_along_PCs.
enum StationaryResult {
    kExtremum = 0,     ///< both axes curved the same way: a single maximum or minimum
    kSaddle = 1,       ///< both axes curved, in opposite directions: a single saddle point
    kOneAxisFlat = 2,  ///< one axis without curvature: no move along it
    kFlat = 3,         ///< no curvature at all: no move
    kBadPointers = -1
};

/// Fits f(dx, dy) = c0 + c1 dx + c2 dy + c3 dx^2 + c4 dy^2 + c5 dx dy by least squares to the
/// samples of a side x side window of a cols x rows grid (row-major) centred on the sample at
/// column centreX, row centreY; dx is the column offset and dy the row offset from that
/// centre. side must be odd and at least 3. Writes c0..c5 to coefficients.
int recLocally(double* samples, int cols, int rows, int centreX, int centreY, int side,
               double* coefficients);

/// Moves (dx, dy), taken as the starting point, to the stationary point of the quadratic
/// c0..c5 (layout as recLocally). Each principal axis of the second-derivative matrix is
/// searched on its own; an axis without curvature contributes no move.
int calc_min_along_PCs(double* coefficients, double* dx, double* dy);

}  // namespace tqmath

#endif  // TQCV_TARGET_PEAK_FIT_HPP
