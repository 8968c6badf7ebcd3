#include "scene.h"

#include <cmath>
#include <cstdint>

#include "canvas.h"
#include "noise.h"

namespace {

constexpr int width = 335;
constexpr int height = 190;
constexpr int supersampling = 4;
constexpr double centreX = 167.5;
constexpr double floorLine = 150.0;

struct Ellipse {
    double cx, cy, a, b;

    // < 1 inside, 1 on the outline.
    double measure(double x, double y) const {
        const double u = (x - cx) / a;
        const double v = (y - cy) / b;
        return u * u + v * v;
    }
    bool contains(double x, double y) const { return measure(x, y) < 1.0; }
    // The y of the outline's lower half at x (cy outside the ellipse's width).
    double lowerY(double x) const {
        const double u = (x - cx) / a;
        return u * u >= 1.0 ? cy : cy + b * std::sqrt(1.0 - u * u);
    }
};

// What differs between the three pictures.
struct VariantLook {
    int lowerLitPhase;  // rim lights below upperLightRow: lit when (index + phase) % 3 == 0
    int upperLitPhase;  // rim lights above it: lit when (index + phase) % 2 == 0
    double upperRipple; // ripple phase of the water above row 122
    double lowerRipple; // and below it
};

VariantLook lookOf(SceneVariant variant) {
    switch (variant) {
    case SceneVariant::lightsA:
        return {0, 1, 0.55, 0.0};
    case SceneVariant::lightsB:
        return {1, 0, 0.0, 0.34};
    case SceneVariant::lightsC:
        return {2, 0, 0.0, 0.68};
    }
    return {};
}

// Lights centred above this row keep to the upper pattern, so their glow never reaches the
// rows where B and C differ.
constexpr double upperLightRow = 128.0;

// Taylor series, exact to double precision for the small angles used here.
double seriesSin(double t) {
    double term = t;
    double sum = t;
    for (int k = 1; k < 12; ++k) {
        term *= -t * t / ((2.0 * k) * (2.0 * k + 1.0));
        sum += term;
    }
    return sum;
}

double seriesCos(double t) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 12; ++k) {
        term *= -t * t / ((2.0 * k - 1.0) * (2.0 * k));
        sum += term;
    }
    return sum;
}

double triangleWave(double t) {
    const double f = t - std::floor(t);
    return f < 0.5 ? f * 2.0 : 2.0 - f * 2.0;
}

// Polished silver on a vertical cylinder; n runs from -1 (left edge) to 1 (right edge), and
// `facing` tints the side that faces the blue niche.
Colour silver(double n, double facing, double grain) {
    n = std::clamp(n, -0.999, 0.999);
    const double nz = std::sqrt(1.0 - n * n);
    const double diffuse = std::max(0.0, -0.45 * n + 0.89 * nz);
    double highlight = std::max(0.0, -0.23 * n + 0.97 * nz);
    highlight *= highlight; // ^2
    highlight *= highlight; // ^4
    highlight *= highlight; // ^8
    highlight *= highlight; // ^16
    highlight *= highlight; // ^32
    const Colour metal = {0.70, 0.72, 0.78};
    const Colour blueEnv = {0.10, 0.16, 0.35};
    Colour c = metal * (0.16 + 0.62 * diffuse) + Colour{1, 1, 1} * (0.75 * highlight);
    c = c + blueEnv * (clamp01(n * facing) * 0.9);
    return c * (0.94 + grain * 0.1);
}

// Pale stone of the basin, shaded as a cylinder across its width.
Colour stone(double n, double grain) {
    n = std::clamp(n, -0.999, 0.999);
    const double nz = std::sqrt(1.0 - n * n);
    const double diffuse = std::max(0.0, -0.4 * n + 0.92 * nz);
    const Colour base = {0.66, 0.68, 0.74};
    return base * (0.22 + 0.66 * diffuse) * (0.92 + grain * 0.14);
}

// ---- Backdrop ----

void paintWall(Canvas& canvas) {
    canvas.paint(0, 0, width, height, [](double x, double y, Colour& c) {
        const int course = static_cast<int>(y / 12.0);
        const double offset = (course % 2) * 12.0;
        const double fx = std::fmod(x + offset, 24.0);
        const double fy = std::fmod(y, 12.0);
        const bool mortar = fx < 0.8 || fy < 0.8;
        const double grain = fractalNoise(x / 6.0, y / 6.0, 3);
        const Colour block = {0.06, 0.07, 0.13};
        c = block * (mortar ? 0.55 : 0.8 + grain * 0.45);
        return true;
    });
}

const Ellipse niche = {centreX, floorLine, 116, 140};
const Ellipse nicheFrame = {centreX, floorLine, 124, 147};

// Unit directions of the dome's ribs, fanned out from the niche's foot.
constexpr double ribDirections[][2] = {
    {-0.8660254037844386, -0.5},
    {-0.6427876096865394, -0.766044443118978},
    {-0.3420201433256687, -0.9396926207859084},
    {0.0, -1.0},
    {0.3420201433256687, -0.9396926207859084},
    {0.6427876096865394, -0.766044443118978},
    {0.8660254037844386, -0.5},
};

void paintNiche(Canvas& canvas) {
    canvas.paint(0, 0, width, static_cast<int>(floorLine), [](double x, double y, Colour& c) {
        if (y >= floorLine || !nicheFrame.contains(x, y)) return false;
        const double m = niche.measure(x, y);
        if (m >= 1.0) {
            // The frame: a rounded silver-blue moulding.
            const double t = (std::sqrt(m) - 1.0) / (124.0 / 116.0 - 1.0);
            const double n = std::clamp(t * 2.0 - 1.0, -1.0, 1.0);
            c = silver(n, 0.0, valueNoise(x / 3, y / 3, 5)) * 0.62;
            return true;
        }
        // The dome: deep blue, lighter towards the fountain, with ribs and a few sparkles.
        const double depth = std::sqrt(m);
        const Colour top = {0.02, 0.04, 0.16};
        const Colour low = {0.07, 0.16, 0.40};
        c = mix(low, top, smoothStep(0.2, 1.0, depth));
        const double dx = x - centreX;
        const double dy = y - floorLine;
        const double glowDist = (dx * dx) / (90.0 * 90.0) + (dy + 30) * (dy + 30) / (70.0 * 70.0);
        c = c + Colour{0.05, 0.12, 0.22} * (1.0 / (1.0 + glowDist * 3.0));
        for (const auto& d : ribDirections) {
            const double along = dx * d[0] + dy * d[1];
            const double across = std::fabs(dx * d[1] - dy * d[0]);
            if (along > 20 && across < 1.1) c = c * 0.55 + Colour{0.07, 0.11, 0.24} * 0.6;
        }
        // Rings of coffers.
        for (double ring : {0.45, 0.72}) {
            if (std::fabs(depth - ring) < 0.011) c = c * 0.6 + Colour{0.08, 0.13, 0.28} * 0.5;
        }
        const int cellX = static_cast<int>(x / 7.0);
        const int cellY = static_cast<int>(y / 7.0);
        if (latticeValue(cellX, cellY, 17) > 0.93 && depth > 0.5) {
            const double sx = cellX * 7.0 + 1.5 + latticeValue(cellX, cellY, 18) * 4.0;
            const double sy = cellY * 7.0 + 1.5 + latticeValue(cellX, cellY, 19) * 4.0;
            const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
            if (d2 < 0.5) c = c + Colour{0.35, 0.42, 0.6} * (1.0 - d2 * 2.0);
        }
        return true;
    });
}

void paintFloor(Canvas& canvas) {
    canvas.paint(0, static_cast<int>(floorLine), width, height, [](double x, double y, Colour& c) {
        // Planks seen in perspective from a point above the basin.
        const double depth = 60.0 / (y - floorLine + 6.0);
        const double across = (x - centreX) * depth / 30.0;
        const double plank = across - std::floor(across);
        const double joint = std::fmod(depth * 3.0 + std::floor(across) * 0.37, 1.0);
        const double grain = fractalNoise(across * 3.0 + std::floor(across) * 7.0, depth * 9.0, 7);
        Colour wood = {0.42, 0.25, 0.13};
        wood = wood * (0.75 + grain * 0.45);
        if (plank < 0.06 || joint < 0.03) wood = wood * 0.55;
        // Darker at the wall, lit towards the front.
        const double light = 0.45 + 0.55 * smoothStep(floorLine, height, y);
        // The basin's soft shadow.
        const double sx = (x - centreX) / 150.0;
        const double sy = (y - 176.0) / 14.0;
        const double shadow = 1.0 - 0.45 * (1.0 - smoothStep(0.6, 1.0, sx * sx + sy * sy));
        c = wood * (light * shadow);
        if (y < floorLine + 2.5) c = Colour{0.30, 0.30, 0.34} * (0.6 + grain * 0.2);
        return true;
    });
}

// ---- Columns ----

void paintColumn(Canvas& canvas, double axis, double facing) {
    const int x0 = static_cast<int>(axis - 22);
    const int x1 = static_cast<int>(axis + 23);
    canvas.paint(x0, 0, x1, height, [axis, facing](double x, double y, Colour& c) {
        const double dx = x - axis;
        const double grain = valueNoise(x / 2.0, y / 9.0, 29);
        // Capital: abacus slab, rounded echinus, neck ring.
        if (y < 4.0) {
            if (std::fabs(dx) > 21) return false;
            c = silver(dx / 21.0 * 0.6, facing, grain) * (y < 1.0 ? 1.1 : 0.95);
            return true;
        }
        if (y < 11.0) {
            const double half = 18.0 - (y - 4.0) * 0.6;
            if (std::fabs(dx) > half) return false;
            const double v = (y - 7.5) / 3.5;
            c = silver(dx / half, facing, grain) * (1.05 - v * v * 0.35);
            return true;
        }
        if (y < 14.0) {
            if (std::fabs(dx) > 15.5) return false;
            c = silver(dx / 15.5, facing, grain) * 0.8;
            return true;
        }
        // Base: torus and plinth, standing on the floor.
        if (y >= 162.0 && y < 169.0) {
            const double v = (y - 165.5) / 3.5;
            const double half = 16.0 + 2.5 * std::sqrt(std::max(0.0, 1.0 - v * v));
            if (std::fabs(dx) > half) return false;
            c = silver(dx / half, facing, grain) * (1.05 - v * v * 0.4);
            return true;
        }
        if (y >= 169.0 && y < 186.0) {
            if (std::fabs(dx) > 21) return false;
            c = silver(dx / 21.0 * 0.7, facing, grain) * (0.85 - (y - 169.0) * 0.012);
            return true;
        }
        if (y >= 186.0) return false; // the floor shows below the plinth
        // Fluted shaft.
        if (std::fabs(dx) > 15.0) return false;
        const double n = dx / 15.0;
        const double flute = triangleWave((n + 1.0) * 4.5);
        c = silver(n, facing, grain) * (0.72 + 0.28 * flute);
        return true;
    });
}

// ---- Basin ----

// One tier: a round bowl whose water lies inside the rim; seen from slightly above.
struct Tier {
    Ellipse rimOuter;
    Ellipse rimInner;
    Ellipse underside; // the bowl's lower outline
    int lightCount;
};

// The bottom tier is the wide pool itself: its wall stands on the floor.
const Tier bottomTier = {
    {centreX, 152, 128, 20}, {centreX, 152, 121, 16.5}, {centreX, 163, 128, 17}, 20};
const Tier middleTier = {
    {centreX, 129, 92, 12.5}, {centreX, 129, 86, 10}, {centreX, 130, 92, 21}, 16};
const Tier topTier = {
    {centreX, 113, 52, 7.5}, {centreX, 113, 47.5, 5.8}, {centreX, 114, 52, 16}, 10};

Colour waterAt(double x, double y, const Ellipse& pool, double ripplePhase, std::uint32_t seed) {
    const double u = (x - pool.cx) / pool.a;
    const double v = (y - pool.cy) / pool.b;
    const double r = std::sqrt(u * u + v * v);
    // Lighter at the back, where the surface mirrors the lit niche.
    const Colour back = {0.22, 0.50, 0.70};
    const Colour front = {0.05, 0.22, 0.42};
    Colour c = mix(back, front, clamp01((v + 1.0) * 0.5));
    const double rings = smoothStep(0.0, 1.0, triangleWave(r * 6.0 - ripplePhase));
    const double wobble = valueNoise(x / 5.0, y / 1.5 + ripplePhase * 3.0, seed) - 0.5;
    c = c * (0.8 + 0.3 * rings + 0.12 * wobble);
    const double sparkle = valueNoise(x / 2.5 + ripplePhase * 7.0, y / 1.2, seed + 1);
    if (sparkle > 0.86) c = mix(c, Colour{0.75, 0.92, 1.0}, (sparkle - 0.86) * 5.0);
    // A darker edge where the water meets the rim.
    return c * (1.0 - 0.35 * smoothStep(0.8, 1.0, r));
}

double ripplePhaseAt(const VariantLook& look, double y) {
    return look.upperRipple + (look.lowerRipple - look.upperRipple) *
                                  smoothStep(lowerRowsBegin, lowerRowsBegin + 6, y);
}

// The rim's ring: the back half (behind the water) or the front half.
void paintRim(Canvas& canvas, const Tier& tier, bool front) {
    const Ellipse& o = tier.rimOuter;
    canvas.paint(static_cast<int>(o.cx - o.a) - 1, static_cast<int>(o.cy - o.b) - 1,
                 static_cast<int>(o.cx + o.a) + 2, static_cast<int>(o.cy + o.b) + 2,
                 [&tier, front](double x, double y, Colour& c) {
                     const Ellipse& o = tier.rimOuter;
                     if (!o.contains(x, y) || tier.rimInner.contains(x, y)) return false;
                     if ((y >= o.cy) != front) return false;
                     const double n = (x - o.cx) / o.a;
                     // The rim's top face catches the light; its outer lip is darker.
                     const double lip = std::sqrt(o.measure(x, y));
                     const double grain = valueNoise(x / 3.0, y / 2.0, 41);
                     c = stone(n * 0.7, grain) * (1.18 - 0.45 * smoothStep(0.93, 1.0, lip));
                     return true;
                 });
}

void paintWater(Canvas& canvas, const Tier& tier, const VariantLook& look, std::uint32_t seed) {
    const Ellipse& w = tier.rimInner;
    canvas.paint(static_cast<int>(w.cx - w.a) - 1, static_cast<int>(w.cy - w.b) - 1,
                 static_cast<int>(w.cx + w.a) + 2, static_cast<int>(w.cy + w.b) + 2,
                 [&w, &look, seed](double x, double y, Colour& c) {
                     if (!w.contains(x, y)) return false;
                     c = waterAt(x, y, w, ripplePhaseAt(look, y), seed);
                     return true;
                 });
}

// The bowl's outside below the front of its rim (for the bottom tier: the pool's wall).
void paintBowl(Canvas& canvas, const Tier& tier, bool banded) {
    const Ellipse& o = tier.rimOuter;
    const Ellipse& u = tier.underside;
    canvas.paint(static_cast<int>(o.cx - o.a) - 1, static_cast<int>(o.cy),
                 static_cast<int>(o.cx + o.a) + 2, static_cast<int>(u.cy + u.b) + 2,
                 [&o, &u, banded](double x, double y, Colour& c) {
                     if (std::fabs(x - o.cx) >= o.a) return false;
                     const double top = o.lowerY(x);
                     const double bottom = u.lowerY(x);
                     if (y < top || y >= bottom) return false;
                     const double n = (x - o.cx) / o.a;
                     const double t = (y - top) / std::max(1.0, bottom - top);
                     const double grain = valueNoise(x / 3.0, y / 2.0, 43);
                     c = stone(n, grain) * (0.92 - 0.35 * t);
                     if (banded && std::fabs(y - top - 4.5) < 0.7) c = c * 0.7;
                     return true;
                 });
}

void paintStem(Canvas& canvas, double halfWidth, double top, double bottom) {
    canvas.paint(static_cast<int>(centreX - halfWidth) - 1, static_cast<int>(top),
                 static_cast<int>(centreX + halfWidth) + 2, static_cast<int>(bottom) + 1,
                 [halfWidth, top, bottom](double x, double y, Colour& c) {
                     const double n = (x - centreX) / halfWidth;
                     if (std::fabs(n) >= 1.0 || y < top || y >= bottom) return false;
                     // Narrower in the middle, like a turned baluster.
                     const double waist =
                         1.0 - 0.22 * (1.0 - std::fabs((y - top) / (bottom - top) * 2 - 1));
                     if (std::fabs(n) >= waist) return false;
                     c = silver(n / waist, 0.0, valueNoise(x, y / 4, 47)) * 0.9;
                     return true;
                 });
}

// A ring of foam where a stem meets the water below it.
void paintFoam(Canvas& canvas, double cy, double a, double b) {
    const Ellipse ring = {centreX, cy, a, b};
    const Ellipse hole = {centreX, cy, a * 0.7, b * 0.6};
    canvas.paint(static_cast<int>(centreX - a) - 1, static_cast<int>(cy - b) - 1,
                 static_cast<int>(centreX + a) + 2, static_cast<int>(cy + b) + 2,
                 [ring, hole](double x, double y, Colour& c) {
                     if (!ring.contains(x, y) || hole.contains(x, y) || y < ring.cy - 0.5)
                         return false;
                     c = Colour{0.55, 0.78, 0.88} * (0.8 + valueNoise(x / 1.5, y, 53) * 0.3);
                     return true;
                 });
}

constexpr Colour lightColours[] = {
    {1.00, 0.22, 0.18}, {1.00, 0.78, 0.20}, {0.30, 1.00, 0.38},
    {0.25, 0.85, 1.00}, {1.00, 0.32, 0.90}, {0.45, 0.50, 1.00},
};

// Rim lights, evenly spaced round the rim; only those on the chosen half.
void paintLights(Canvas& canvas, const Tier& tier, int colourOffset, const VariantLook& look,
                 bool front) {
    const Ellipse& o = tier.rimOuter;
    const Ellipse& i = tier.rimInner;
    const double a = (o.a + i.a) * 0.5;
    const double b = (o.b + i.b) * 0.5;
    // Walk the circle by a fixed rotation; the library's sine may differ in the last bit
    // between systems, a series of multiplications does not.
    const double step = 6.283185307179586 / tier.lightCount;
    const double cs = seriesCos(step);
    const double sn = seriesSin(step);
    // Start half a step from the side so no light sits on the ends of the rim.
    double ux = seriesCos(step * 0.5);
    double uy = seriesSin(step * 0.5);
    for (int index = 0; index < tier.lightCount; ++index) {
        const double x = o.cx + a * ux;
        const double y = o.cy + b * uy;
        const bool onFront = uy >= 0;
        const double nextX = ux * cs - uy * sn;
        uy = ux * sn + uy * cs;
        ux = nextX;
        if (onFront != front) continue;
        const bool upper = y < upperLightRow;
        const bool lit =
            upper ? (index + look.upperLitPhase) % 2 == 0 : (index + look.lowerLitPhase) % 3 == 0;
        const Colour colour = lightColours[(index + colourOffset) % 6];
        canvas.paint(static_cast<int>(x) - 2, static_cast<int>(y) - 2, static_cast<int>(x) + 3,
                     static_cast<int>(y) + 3, [x, y, lit, colour](double px, double py, Colour& c) {
                         const double d2 = (px - x) * (px - x) + (py - y) * (py - y);
                         if (d2 > 2.0) return false;
                         c = lit ? mix(colour, Colour{1, 1, 1}, 0.6 * (1.0 - d2 * 0.5))
                                 : colour * 0.3 + Colour{0.07, 0.07, 0.09};
                         return true;
                     });
        if (lit) canvas.glow(x, y, 6.5, colour * 1.8);
    }
}

// The spout at the top of the fountain.
void paintFinial(Canvas& canvas) {
    canvas.paint(static_cast<int>(centreX) - 5, 100, static_cast<int>(centreX) + 6, 113,
                 [](double x, double y, Colour& c) {
                     const double dx = x - centreX;
                     const double dy = y - 106.0;
                     if (dx * dx / 9.0 + dy * dy / 16.0 >= 1.0 &&
                         !(std::fabs(dx) < 1.6 && y > 106 && y < 112))
                         return false;
                     c = silver(dx / 3.0, 0.0, 0.5);
                     return true;
                 });
}

} // namespace

ArtImage renderScene(SceneVariant variant) {
    const VariantLook look = lookOf(variant);
    Canvas canvas(width, height, supersampling);

    paintWall(canvas);
    paintNiche(canvas);
    paintFloor(canvas);
    paintColumn(canvas, 21.5, 1.0);
    paintColumn(canvas, width - 21.5, -1.0);

    // Back to front: the pool, the middle bowl on its stem, the top bowl, then the fronts.
    paintRim(canvas, bottomTier, false);
    paintLights(canvas, bottomTier, 0, look, false);
    paintWater(canvas, bottomTier, look, 61);
    paintStem(canvas, 13, 138, 157);
    paintFoam(canvas, 156.5, 20, 3.5);

    paintBowl(canvas, middleTier, false);
    paintRim(canvas, middleTier, false);
    paintLights(canvas, middleTier, 2, look, false);
    paintWater(canvas, middleTier, look, 67);
    paintStem(canvas, 7.5, 118, 133);
    paintFoam(canvas, 133, 12, 2.5);

    paintBowl(canvas, topTier, false);
    paintRim(canvas, topTier, false);
    paintLights(canvas, topTier, 4, look, false);
    paintWater(canvas, topTier, look, 71);
    paintFinial(canvas);
    paintRim(canvas, topTier, true);
    paintLights(canvas, topTier, 4, look, true);

    paintRim(canvas, middleTier, true);
    paintLights(canvas, middleTier, 2, look, true);

    paintBowl(canvas, bottomTier, true);
    paintRim(canvas, bottomTier, true);
    paintLights(canvas, bottomTier, 0, look, true);

    return canvas.resolve();
}
