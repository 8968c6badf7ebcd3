// Small drawing helpers for the wings: colours, blends, curves and a repeatable noise. Only
// + − × ÷ and sqrt, so that every C library gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb {
    double r, g, b;
};

struct Vec2 {
    double x, y;
};

Rgb mix(Rgb a, Rgb b, double t);
Rgb scale(Rgb c, double k);
double clamp01(double x);
double smoothstep(double edge0, double edge1, double x);
double length(Vec2 v);

// 1 at the centre falling to 0 at the given width: 1 / (1 + (x / width)²)².
double bump(double x, double width);

// Repeatable value noise in [0, 1): smooth between the integer lattice points.
double noise(double x, double y, std::uint32_t seed);

// A curve as a polyline, sampled from a cubic Bézier.
struct Curve {
    std::vector<Vec2> points;
    static Curve bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int segments = 48);
    // The distance from p to the curve, and how far along it (0 … 1 of its length) the
    // nearest point lies.
    double distance(Vec2 p, double* along = nullptr) const;
    double length() const;
};

// A closed outline of cubic Bézier segments: the points run p0, c, c, p1, c, c, p2, … and the
// last point joins the first with a straight edge.
struct Outline {
    std::vector<Curve> segments;
    Curve closed; // every segment's points in order
    explicit Outline(const std::vector<Vec2>& points);
    bool contains(Vec2 p) const; // even-odd rule
    double distance(Vec2 p, double* along = nullptr) const { return closed.distance(p, along); }
};
