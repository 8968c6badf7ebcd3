#include "wings.h"

#include <cmath>
#include <vector>

namespace {

double fract(double x) {
    return x - std::floor(x);
}

// How far x lies from the nearest multiple of period, in the units of x.
double fromGrid(double x, double period) {
    const double f = fract(x / period);
    return (f < 0.5 ? f : 1 - f) * period;
}

// A rainbow from a hue in [0, 1), piecewise linear.
Rgb rainbow(double h) {
    const double x = fract(h) * 6;
    auto ramp = [](double t) { return t < 0 ? -t : t; };
    return {255 * clamp01(ramp(x - 3) - 1), 255 * clamp01(2 - ramp(x - 2)),
            255 * clamp01(2 - ramp(x - 4))};
}

// ---- Dragonfly: long and narrow, a net of veins, a dark spot near the tip ----

constexpr double dragonflyTip = 0.96;

WingSample dragonflyAt(double u, double v) {
    if (u > dragonflyTip) return {false, {}};
    const double top = 0.42 - 0.08 * smoothstep(0, 0.25, u);
    const double bottom = 0.58 + 0.13 * smoothstep(0, 0.3, u) - 0.07 * smoothstep(0.3, 1, u);
    // The tip rounds off towards the leading edge.
    const double middle = top + 0.35 * (bottom - top);
    const double k = u < 0.72 ? 1
                              : std::sqrt(clamp01(1 - ((u - 0.72) / (dragonflyTip - 0.72)) *
                                                          ((u - 0.72) / (dragonflyTip - 0.72))));
    const double t = middle - (middle - top) * k, b = middle + (bottom - middle) * k;
    if (v < t || v > b) return {false, {}};

    const double c = (v - top) / (bottom - top); // across the chord, 0 at the leading edge
    const Rgb root{205, 160, 70}, membrane{178, 222, 232}, tipTint{150, 190, 235};
    Rgb colour =
        mix(mix(root, membrane, smoothstep(0.02, 0.2, u)), tipTint, smoothstep(0.5, 0.95, u));
    colour = mix(colour, Rgb{235, 245, 250}, 0.25 * noise(u * 18, v * 18, 7));
    colour = mix(colour, rainbow(0.45 + u * 0.5 + c * 0.3), 0.18 * smoothstep(0.15, 0.6, u));
    const Rgb vein{38, 52, 62};

    const double px = 1.0 / 128; // one texel
    const double veinWidth = px * (0.75 - 0.3 * u);
    if (v - t < 1.6 * px || b - v < 0.8 * px) return {true, vein};     // costa and margin
    if (u > 0.80 && u < 0.87 && c < 0.14) return {true, {52, 34, 30}}; // pterostigma
    const double longitudinal[] = {0.13, 0.29, 0.48, 0.68, 0.86};
    int band = 0;
    for (double line : longitudinal) {
        const double at = line + 0.04 * u * (line - 0.5);
        if (std::fabs(c - at) * (bottom - top) < veinWidth) return {true, vein};
        if (c > at) ++band;
    }
    // Cells: cross veins between the long ones, staggered from band to band.
    const double period = 0.034 + 0.008 * band + 0.01 * noise(u * 9, band * 3.0, 23);
    if (fromGrid(u + 0.37 * band * period, period) < 0.4 * veinWidth + 0.1 * px) {
        return {true, mix(vein, colour, 0.5)};
    }
    if (std::fabs(u - 0.46) < 1.2 * px && c < 0.5) return {true, vein}; // the nodus
    return {true, colour};
}

// ---- Butterfly: orange, black veins and border with white dots, an eyespot ----

const Outline& butterflyOutline() {
    static const Outline outline({
        {0.0, 0.36},
        {0.30, 0.20},
        {0.62, 0.04},
        {0.93, 0.07}, // leading edge to the apex
        {0.97, 0.22},
        {0.88, 0.40},
        {0.74, 0.50}, // outer edge of the fore wing
        {0.78, 0.55},
        {0.84, 0.62},
        {0.84, 0.71}, // into the hind wing
        {0.84, 0.88},
        {0.66, 0.97},
        {0.46, 0.96}, // round hind wing
        {0.26, 0.95},
        {0.07, 0.80},
        {0.0, 0.64}, // back to the body
    });
    return outline;
}

WingSample butterflyAt(double u, double v) {
    const Outline& outline = butterflyOutline();
    if (!outline.contains({u, v})) return {false, {}};
    const Rgb black{22, 16, 18};
    const double fromHinge = length({u, 2 * (v - 0.5)});
    if (fromHinge < 0.12)
        return {true, mix(Rgb{84, 56, 38}, Rgb{130, 96, 62}, noise(u * 60, v * 60, 3))};
    double along = 0;
    const double edge = outline.distance({u, v}, &along);
    if (edge < 0.062 && u > edge) {
        // Two rows of white dots in the black border, the inner row between the outer ones.
        const double at = along * outline.closed.length();
        const bool outer = std::fabs(edge - 0.024) < 0.011 && fromGrid(at, 0.06) < 0.011;
        const bool inner = std::fabs(edge - 0.048) < 0.007 && fromGrid(at + 0.03, 0.06) < 0.007;
        if (outer || inner) return {true, {250, 248, 240}};
        return {true, black};
    }
    // An eyespot on the hind wing.
    const Vec2 eye{0.46, 0.76};
    const double e = length({u - eye.x, v - eye.y});
    if (e < 0.12) {
        if (length({u - eye.x + 0.014, v - eye.y + 0.014}) < 0.016) return {true, {255, 255, 255}};
        if (e < 0.045) return {true, black};
        if (e < 0.075)
            return {true, mix(Rgb{40, 90, 225}, Rgb{120, 200, 255}, smoothstep(0.045, 0.075, e))};
        if (e < 0.092) return {true, black};
        return {true, {252, 214, 60}};
    }
    // Veins fanning out from the hinge, and the vein closing the fore wing's cell.
    const double qy = 2 * v - 1;
    const double s = qy / fromHinge;
    if (fromGrid(s + 1, 2.0 / 13) * fromHinge < 0.007 + 0.008 * fromHinge) return {true, black};
    if (std::fabs(fromHinge - 0.5) < 0.012 && s < -0.1 && s > -0.85) return {true, black};
    const Rgb deep{212, 84, 10}, bright{250, 150, 30}, pale{255, 196, 92};
    Rgb colour = mix(deep, bright, smoothstep(0.12, 0.5, fromHinge));
    colour = mix(colour, pale, 0.6 * smoothstep(0.1, 0.0, edge - 0.062) * (v < 0.5 ? 1 : 0.5));
    return {true, mix(colour, Rgb{255, 230, 150}, 0.15 * noise(u * 24, v * 24, 5))};
}

// ---- Luna moth: pale green, a purple leading edge, eyespots and a long tail ----

const Outline& lunaForeWing() {
    static const Outline outline({
        {0.0, 0.34},
        {0.30, 0.22},
        {0.62, 0.06},
        {0.88, 0.05}, // leading edge to the apex
        {0.86, 0.20},
        {0.74, 0.42},
        {0.60, 0.52}, // outer edge
        {0.40, 0.58},
        {0.15, 0.60},
        {0.0, 0.58}, // hind edge back to the body
    });
    return outline;
}

const Outline& lunaHindWing() {
    static const Outline outline({
        {0.0, 0.52},
        {0.25, 0.50},
        {0.50, 0.56},
        {0.58, 0.66}, // front of the hind wing
        {0.66, 0.74},
        {0.80, 0.80},
        {0.93, 0.86}, // out along the tail
        {0.97, 0.90},
        {0.95, 0.97},
        {0.88, 0.96}, // the widened tail end
        {0.76, 0.90},
        {0.62, 0.84},
        {0.48, 0.86}, // back along the tail
        {0.32, 0.92},
        {0.12, 0.84},
        {0.0, 0.66}, // round hind edge
    });
    return outline;
}

// Ring colours of an eyespot of outer radius size, at distance e from its centre.
bool lunaEye(double e, double size, Rgb& colour) {
    if (e > size) return false;
    const double k = e / size;
    colour = k < 0.4    ? Rgb{214, 232, 196}
             : k < 0.62 ? Rgb{126, 40, 78}
             : k < 0.84 ? Rgb{246, 214, 86}
                        : Rgb{40, 30, 36};
    return true;
}

WingSample lunaMothAt(double u, double v) {
    const bool fore = lunaForeWing().contains({u, v});
    const bool hind = lunaHindWing().contains({u, v});
    if (!fore && !hind) return {false, {}};
    Rgb colour;
    if (lunaEye(length({u - 0.44, v - 0.30}), 0.075, colour)) return {true, colour};
    if (lunaEye(length({u - 0.30, v - 0.74}), 0.06, colour)) return {true, colour};

    const double edge = fore ? lunaForeWing().distance({u, v}) : lunaHindWing().distance({u, v});
    double along = 0;
    const double costa = lunaForeWing().segments[0].distance({u, v}, &along);
    if (fore && costa < 0.034 - 0.014 * along)
        return {true, mix(Rgb{104, 46, 96}, Rgb{170, 100, 140}, along)};
    if (edge < 0.011 && u > 0.02) return {true, {236, 226, 128}}; // a pale yellow rim
    const Rgb deep{112, 196, 104}, pale{200, 242, 172};
    colour = mix(deep, pale, smoothstep(0.0, 0.12, edge) * 0.3 + smoothstep(0.05, 0.8, u) * 0.7);
    if (!fore) colour = mix(colour, Rgb{170, 226, 150}, 0.4);
    colour = mix(colour, Rgb{232, 250, 212}, 0.3 * noise(u * 20, v * 20, 11));
    // Faint veins fanning out from the hinge.
    const double d = length({u, 2 * (v - 0.5)});
    if (d > 0 && fromGrid(2 * (v - 0.5) / d + 1, 2.0 / 11) * d < 0.005)
        colour = mix(colour, Rgb{84, 146, 76}, 0.6);
    return {true, colour};
}

// ---- Bee: clear and smoky, brown veins closing a few cells, a rainbow sheen ----

const Outline& beeForeWing() {
    static const Outline outline({
        {0.0, 0.42},
        {0.35, 0.26},
        {0.68, 0.14},
        {0.91, 0.18}, // leading edge
        {0.98, 0.22},
        {0.97, 0.32},
        {0.88, 0.38}, // round tip
        {0.66, 0.48},
        {0.32, 0.56},
        {0.0, 0.56}, // hind edge
    });
    return outline;
}

const Outline& beeHindWing() {
    static const Outline outline({
        {0.0, 0.55},
        {0.30, 0.55},
        {0.55, 0.58},
        {0.66, 0.66}, // front edge
        {0.72, 0.72},
        {0.64, 0.80},
        {0.52, 0.80}, // tip
        {0.32, 0.80},
        {0.12, 0.72},
        {0.0, 0.64}, // hind edge
    });
    return outline;
}

const std::vector<Curve>& beeVeins() {
    static const std::vector<Curve> veins = {
        Curve::bezier({0.0, 0.45}, {0.30, 0.32}, {0.55, 0.24}, {0.74, 0.21}), // radius
        Curve::bezier({0.0, 0.49}, {0.25, 0.44}, {0.45, 0.40}, {0.60, 0.36}), // media
        Curve::bezier({0.0, 0.52}, {0.22, 0.50}, {0.40, 0.47}, {0.56, 0.43}), // cubitus
        Curve::bezier({0.38, 0.31}, {0.41, 0.36}, {0.44, 0.40}, {0.47, 0.45}),
        Curve::bezier({0.55, 0.24}, {0.58, 0.29}, {0.60, 0.33}, {0.60, 0.36}),
        Curve::bezier({0.60, 0.36}, {0.65, 0.32}, {0.70, 0.26}, {0.74, 0.21}),
        Curve::bezier({0.56, 0.43}, {0.60, 0.41}, {0.62, 0.38}, {0.60, 0.36}),
        Curve::bezier({0.74, 0.21}, {0.80, 0.24}, {0.84, 0.28}, {0.86, 0.33}),
        Curve::bezier({0.0, 0.59}, {0.20, 0.60}, {0.38, 0.63}, {0.52, 0.68}), // hind wing
        Curve::bezier({0.28, 0.61}, {0.31, 0.66}, {0.33, 0.70}, {0.34, 0.75}),
    };
    return veins;
}

WingSample beeAt(double u, double v) {
    const bool fore = beeForeWing().contains({u, v});
    const bool hind = beeHindWing().contains({u, v});
    if (!fore && !hind) return {false, {}};
    const double px = 1.0 / 128;
    for (const Curve& vein : beeVeins()) {
        if (vein.distance({u, v}) < 0.9 * px) return {true, {92, 60, 34}};
    }
    const double edge = fore ? beeForeWing().distance({u, v}) : beeHindWing().distance({u, v});
    if (edge < 0.9 * px && u > 0.02) return {true, {112, 82, 52}}; // the dark margin
    const Rgb smoke{206, 198, 180};
    Rgb colour = mix(smoke, Rgb{238, 234, 224}, smoothstep(0.1, 0.8, u));
    const double hue = u * 1.4 + v * 1.1 + 0.5 * noise(u * 5, v * 5, 13);
    colour = mix(colour, rainbow(hue), 0.3 * smoothstep(0.2, 0.7, u));
    if (hind) colour = mix(colour, Rgb{228, 222, 205}, 0.3);
    return {true, mix(colour, Rgb{150, 118, 80}, 0.5 * (1 - smoothstep(0.0, 0.14, u)))};
}

} // namespace

WingSample dragonflyWing(double u, double v) {
    return dragonflyAt(u, v);
}
WingSample butterflyWing(double u, double v) {
    return butterflyAt(u, v);
}
WingSample lunaMothWing(double u, double v) {
    return lunaMothAt(u, v);
}
WingSample beeWing(double u, double v) {
    return beeAt(u, v);
}
