// A supersampled painting surface: shapes are painted back to front at `scale` samples per
// pixel each way and averaged down, which smooths their edges.
#pragma once

#include <algorithm>
#include <vector>

#include "art_image.h"

struct Colour {
    double r = 0, g = 0, b = 0;
};

inline Colour operator+(const Colour& a, const Colour& b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline Colour operator*(const Colour& a, double k) {
    return {a.r * k, a.g * k, a.b * k};
}
inline Colour operator*(const Colour& a, const Colour& b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}
inline Colour mix(const Colour& a, const Colour& b, double t) {
    return a + (b + a * -1.0) * t;
}

inline double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// 0 below edge0, 1 above edge1, smooth between.
inline double smoothStep(double edge0, double edge1, double v) {
    const double t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

class Canvas {
  public:
    Canvas(int width, int height, int scale)
        : width_(width), height_(height), scale_(scale),
          samples_(static_cast<std::size_t>(width) * scale * height * scale) {}

    // Paints every sample inside the pixel box [x0, x1) x [y0, y1) for which `shader(x, y, c)`
    // returns true, with the colour it wrote to c. x and y are in pixel units.
    template <typename Shader> void paint(int x0, int y0, int x1, int y1, Shader shader) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width_);
        y1 = std::min(y1, height_);
        const int w = width_ * scale_;
        for (int sy = y0 * scale_; sy < y1 * scale_; ++sy)
            for (int sx = x0 * scale_; sx < x1 * scale_; ++sx) {
                Colour c;
                if (shader((sx + 0.5) / scale_, (sy + 0.5) / scale_, c))
                    samples_[static_cast<std::size_t>(sy) * w + sx] = c;
            }
    }

    // Adds light to every sample within `radius` of (cx, cy), fading to nothing at the edge.
    void glow(double cx, double cy, double radius, const Colour& colour) {
        const int w = width_ * scale_;
        const int x0 = std::max(0, static_cast<int>((cx - radius) * scale_));
        const int x1 = std::min(w, static_cast<int>((cx + radius) * scale_) + 1);
        const int y0 = std::max(0, static_cast<int>((cy - radius) * scale_));
        const int y1 = std::min(height_ * scale_, static_cast<int>((cy + radius) * scale_) + 1);
        for (int sy = y0; sy < y1; ++sy)
            for (int sx = x0; sx < x1; ++sx) {
                const double dx = (sx + 0.5) / scale_ - cx;
                const double dy = (sy + 0.5) / scale_ - cy;
                const double d2 = (dx * dx + dy * dy) / (radius * radius);
                if (d2 >= 1.0) continue;
                const double fade = (1.0 - d2) * (1.0 - d2) / (1.0 + d2 * 12.0);
                Colour& s = samples_[static_cast<std::size_t>(sy) * w + sx];
                s = s + colour * fade;
            }
    }

    // The picture at one sample per pixel: the average of each pixel's samples.
    ArtImage resolve() const {
        ArtImage image(width_, height_);
        const int w = width_ * scale_;
        const double weight = 1.0 / (scale_ * scale_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                Colour sum;
                for (int sy = 0; sy < scale_; ++sy)
                    for (int sx = 0; sx < scale_; ++sx) {
                        const std::size_t i =
                            static_cast<std::size_t>(y * scale_ + sy) * w + x * scale_ + sx;
                        sum = sum + Colour{clamp01(samples_[i].r), clamp01(samples_[i].g),
                                           clamp01(samples_[i].b)};
                    }
                sum = sum * weight;
                image.at(x, y) = {toByte(sum.r), toByte(sum.g), toByte(sum.b)};
            }
        return image;
    }

  private:
    static std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(v * 255.0 + 0.5); }

    int width_;
    int height_;
    int scale_;
    std::vector<Colour> samples_;
};
