// Quadratic peak fit: the least-squares surface through a 3x3 neighbourhood and the offset of its
// stationary point along its principal curvatures.
#include "target/peak_fit.hpp"

#include <algorithm>
#include <cmath>

namespace tqmath {

namespace {

constexpr int kTerms = 6;

// The six monomials of the quadratic at one offset, in coefficient order.
void monomials(double dx, double dy, double* m) {
    m[0] = 1.0;
    m[1] = dx;
    m[2] = dy;
    m[3] = dx * dx;
    m[4] = dy * dy;
    m[5] = dx * dy;
}

// Solves the 6 x 6 system a x = b in place (Gaussian elimination, partial pivoting).
bool solve(double a[kTerms][kTerms], double* b) {
    for (int col = 0; col < kTerms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < kTerms; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12) return false;
        if (pivot != col) {
            std::swap_ranges(a[col], a[col] + kTerms, a[pivot]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < kTerms; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < kTerms; ++k) a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    for (int r = kTerms - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < kTerms; ++k) s -= a[r][k] * b[k];
        b[r] = s / a[r][r];
    }
    return true;
}

// Curvatures this small relative to the surface's own scale count as none.
double curvatureTolerance(const double* c) {
    double scale = 0.0;
    for (int i = 0; i < kTerms; ++i) scale = std::max(scale, std::fabs(c[i]));
    return 1e-10 * std::max(scale, 1e-300);
}

}  // namespace

int recLocally(double* samples, int cols, int rows, int centreX, int centreY, int side,
               double* coefficients) {
    if (!samples || !coefficients || side < 3 || side % 2 == 0) return kFitBadArguments;
    const int half = side / 2;
    if (centreX - half < 0 || centreY - half < 0 || centreX + half >= cols ||
        centreY + half >= rows)
        return kFitBadArguments;

    // Normal equations of the least-squares fit.
    double ata[kTerms][kTerms] = {};
    double atb[kTerms] = {};
    for (int dy = -half; dy <= half; ++dy) {
        for (int dx = -half; dx <= half; ++dx) {
            double m[kTerms];
            monomials(dx, dy, m);
            const double f = samples[(centreY + dy) * cols + centreX + dx];
            for (int i = 0; i < kTerms; ++i) {
                atb[i] += m[i] * f;
                for (int k = 0; k < kTerms; ++k) ata[i][k] += m[i] * m[k];
            }
        }
    }
    if (!solve(ata, atb)) return kFitSingular;
    std::copy(atb, atb + kTerms, coefficients);
    return kFitOk;
}

int calc_min_along_PCs(double* coefficients, double* dx, double* dy) {
    if (!coefficients || !dx || !dy) return kBadPointers;
    const double* c = coefficients;
    // Second-derivative matrix [[a, b], [b, d]] and its principal axes.
    const double a = 2.0 * c[3], b = c[5], d = 2.0 * c[4];
    const double theta = 0.5 * std::atan2(2.0 * b, a - d);
    const double ux = std::cos(theta), uy = std::sin(theta);  // first axis
    const double vx = -uy, vy = ux;                           // second axis
    const double lambda1 = a * ux * ux + 2.0 * b * ux * uy + d * uy * uy;
    const double lambda2 = a * vx * vx + 2.0 * b * vx * vy + d * vy * vy;

    // Gradient at the starting point.
    const double gx = c[1] + a * *dx + b * *dy;
    const double gy = c[2] + b * *dx + d * *dy;

    const double tol = curvatureTolerance(c);
    const bool curved1 = std::fabs(lambda1) > tol;
    const bool curved2 = std::fabs(lambda2) > tol;
    const double t1 = curved1 ? -(gx * ux + gy * uy) / lambda1 : 0.0;
    const double t2 = curved2 ? -(gx * vx + gy * vy) / lambda2 : 0.0;
    *dx += t1 * ux + t2 * vx;
    *dy += t1 * uy + t2 * vy;

    if (curved1 && curved2) return (lambda1 > 0) == (lambda2 > 0) ? kExtremum : kSaddle;
    if (curved1 || curved2) return kOneAxisFlat;
    return kFlat;
}

}  // namespace tqmath
