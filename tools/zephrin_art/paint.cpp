/*
 * Supplies the arithmetic for painting a wing: colour blends, easing, repeatable noise and curves.
 * Bézier segments are flattened into polylines once, and inside tests and distances then work on
 * those straight pieces, so their accuracy depends on the number of pieces. An outline joins its
 * segments into one closed polyline and passes its distance queries on to it.
 */
#include "paint.h"

#include <cmath>

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(Rgb c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

double clamp01(double x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
}

// The edges may come in falling order to reverse the ramp: smoothstep(0.1, 0, x) is 1 at x = 0 and
// 0 at x = 0.1. Equal edges would divide by zero.
double smoothstep(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

double length(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

double bump(double x, double width) {
    const double q = x / width;
    const double d = 1 + q * q;
    return 1 / (d * d);
}

namespace {

// A 32-bit integer hash of a lattice point, as a number in [0, 1).
double lattice(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 13)) * 0xC2B2AE35u;
    h ^= static_cast<std::uint32_t>(y) * 0x27D4EB2Fu;
    h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
    h ^= h >> 15;
    // Keeps the top 24 bits, so the largest result is 16777215 / 16777216, still below 1.
    return (h >> 8) * (1.0 / 16777216.0);
}

} // namespace

double noise(double x, double y, std::uint32_t seed) {
    // floor, unlike a cast, rounds down for negatives too: x = -0.25 lies in cell -1 at fraction
    // 0.75, so the pattern continues unbroken across zero.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double tx = smoothstep(0, 1, x - fx), ty = smoothstep(0, 1, y - fy);
    const double top = lattice(ix, iy, seed) * (1 - tx) + lattice(ix + 1, iy, seed) * tx;
    const double bottom = lattice(ix, iy + 1, seed) * (1 - tx) + lattice(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

Curve Curve::bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int segments) {
    Curve c;
    for (int i = 0; i <= segments; ++i) {
        const double t = static_cast<double>(i) / segments, u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
        c.points.push_back({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                            w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
    }
    return c;
}

double Curve::distance(Vec2 p, double* along) const {
    double best = 1e9, bestAt = 0, walked = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec2 a = points[i], b = points[i + 1];
        const Vec2 ab{b.x - a.x, b.y - a.y}, ap{p.x - a.x, p.y - a.y};
        const double len2 = ab.x * ab.x + ab.y * ab.y;
        // Clamping keeps the nearest point on the segment; a repeated point makes a segment
        // without length, which takes t = 0 instead of dividing by zero.
        const double t = len2 > 0 ? clamp01((ap.x * ab.x + ap.y * ab.y) / len2) : 0;
        const double d = ::length({ap.x - ab.x * t, ap.y - ab.y * t});
        const double segment = std::sqrt(len2);
        if (d < best) {
            best = d;
            bestAt = walked + segment * t;
        }
        walked += segment;
    }
    if (along != nullptr) *along = walked > 0 ? bestAt / walked : 0;
    return best;
}

double Curve::length() const {
    double walked = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        walked += ::length({points[i + 1].x - points[i].x, points[i + 1].y - points[i].y});
    }
    return walked;
}

Outline::Outline(const std::vector<Vec2>& points) {
    for (std::size_t i = 0; i + 3 < points.size(); i += 3) {
        segments.push_back(Curve::bezier(points[i], points[i + 1], points[i + 2], points[i + 3]));
        // A segment's last point is left out because the next one starts with it: 16 points give 5
        // segments of 48 points, and the two pushes below add the end and the start, 242 in all.
        closed.points.insert(closed.points.end(), segments.back().points.begin(),
                             segments.back().points.end() - 1);
    }
    closed.points.push_back(points.back());
    closed.points.push_back(points.front());
}

bool Outline::contains(Vec2 p) const {
    bool inside = false;
    const std::vector<Vec2>& q = closed.points;
    for (std::size_t i = 0, j = q.size() - 1; i < q.size(); j = i++) {
        // This skips level edges, so the division has no zero divisor, and an outline crossing at
        // a shared vertex is not counted twice.
        if ((q[i].y > p.y) != (q[j].y > p.y) &&
            p.x < (q[j].x - q[i].x) * (p.y - q[i].y) / (q[j].y - q[i].y) + q[i].x) {
            inside = !inside;
        }
    }
    return inside;
}
