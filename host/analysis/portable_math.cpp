#include "portable_math.h"

#include <cmath>
#include <limits>

namespace vishost::portable {

namespace {

// pi/2 and ln 2 split into a head with trailing zero bits (its products with small integers
// are exact) and the rest.
constexpr double halfPiHead = 1.57079632673412561417e+00;
constexpr double halfPiTail = 6.07710050650619224932e-11;
constexpr double twoOverPi = 6.36619772367581382433e-01;
constexpr double ln2Head = 6.93147180369123816490e-01;
constexpr double ln2Tail = 1.90821492927058770002e-10;
constexpr double inverseLn2 = 1.44269504088896338700e+00;
constexpr double log10Of2 = 3.01029995663981195214e-01;

// sin and cos of r, |r| <= pi/4, by their Taylor series (the last terms are below 1e-17).
double sinKernel(double r) {
    const double z = r * r;
    double sum = 1.0 / 355687428096000.0; // 1/17!
    constexpr double terms[] = {
        -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
        -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0};
    for (double term : terms) sum = sum * z + term;
    return r + r * z * sum;
}
double cosKernel(double r) {
    const double z = r * r;
    double sum = -1.0 / 6402373705728000.0; // -1/18!
    constexpr double terms[] = {
        1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
        1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0};
    for (double term : terms) sum = sum * z + term;
    return 1.0 - 0.5 * z + z * z * sum;
}

// x = quadrant · pi/2 + r with |r| <= pi/4 (for |x| up to about 10^6, ample here).
double reduce(double x, long long& quadrant) {
    const double k = std::floor(x * twoOverPi + 0.5);
    quadrant = static_cast<long long>(k);
    return (x - k * halfPiHead) - k * halfPiTail;
}

// sin(quadrant · pi/2 + r).
double sinInQuadrant(long long quadrant, double r) {
    switch (quadrant & 3) {
    case 0:
        return sinKernel(r);
    case 1:
        return cosKernel(r);
    case 2:
        return -sinKernel(r);
    default:
        return -cosKernel(r);
    }
}

// log(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
double logKernel(double m) {
    const double f = m - 1.0; // exact: m is within a factor 2 of 1
    const double s = f / (2.0 + f);
    const double z = s * s;
    double sum = 1.0 / 23.0;
    for (int n = 21; n >= 3; n -= 2) sum = sum * z + 1.0 / n;
    return 2.0 * s + 2.0 * s * z * sum;
}

// x = m · 2^e with m in [sqrt(1/2), sqrt(2)), for finite x > 0.
double split(double x, int& e) {
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --e;
    }
    return m;
}

bool outsideLogDomain(double x, double& result) {
    if (std::isnan(x) || x < 0)
        result = std::numeric_limits<double>::quiet_NaN();
    else if (x == 0)
        result = -std::numeric_limits<double>::infinity();
    else if (std::isinf(x))
        result = x;
    else
        return false;
    return true;
}

} // namespace

double exp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.78) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0.0;
    const double k = std::floor(x * inverseLn2 + 0.5);
    const double r = (x - k * ln2Head) - k * ln2Tail; // |r| <= 0.347
    // The series to r^13/13! nested: 1 + r (1 + r/2 (1 + r/3 (...))).
    double sum = 1.0;
    for (int n = 13; n >= 1; --n) sum = 1.0 + sum * (r / n);
    return std::ldexp(sum, static_cast<int>(k));
}

double log(double x) {
    double result;
    if (outsideLogDomain(x, result)) return result;
    int e;
    const double m = split(x, e);
    return e * ln2Head + (logKernel(m) + e * ln2Tail);
}

double log2(double x) {
    double result;
    if (outsideLogDomain(x, result)) return result;
    int e;
    const double m = split(x, e);
    return e + logKernel(m) * inverseLn2;
}

double log10(double x) {
    return log2(x) * log10Of2;
}

double pow(double base, double exponent) {
    return exp(exponent * log(base));
}

} // namespace vishost::portable

extern "C" double vishost_portable_sin(double x) {
    long long quadrant;
    const double r = vishost::portable::reduce(x, quadrant);
    return vishost::portable::sinInQuadrant(quadrant, r);
}

// cos x = sin(x + pi/2): one quadrant on.
extern "C" double vishost_portable_cos(double x) {
    long long quadrant;
    const double r = vishost::portable::reduce(x, quadrant);
    return vishost::portable::sinInQuadrant(quadrant + 1, r);
}
