// zephrin_art OUTPUT: writes the flyer sprite, a 256 × 256 run-length TGA with one wing in each
// 128 × 128 quarter on pure red (255, 0, 0), the key that the texture cuts away.
#include <cstdio>
#include <vector>

#include "tga_writer.h"
#include "wings.h"

namespace {

constexpr int size = 256, quarter = 128, samples = 4; // samples a side per pixel

// Paints one quarter: a pixel is wing when at least half of its samples are, and then takes
// the mean colour of those samples, so edges stay sharp against the key and never blend
// into it.
void paintQuarter(std::vector<unsigned char>& rgb, int left, int top, WingPainter wing) {
    for (int y = 0; y < quarter; ++y) {
        for (int x = 0; x < quarter; ++x) {
            int inside = 0;
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double u = (x + (sx + 0.5) / samples) / quarter;
                    const double v = (y + (sy + 0.5) / samples) / quarter;
                    const WingSample s = wing(u, v);
                    if (!s.inside) continue;
                    ++inside;
                    sum = {sum.r + s.colour.r, sum.g + s.colour.g, sum.b + s.colour.b};
                }
            }
            unsigned char* p = &rgb[3 * ((top + y) * size + left + x)];
            if (2 * inside < samples * samples) continue; // stays key red
            const double k = 1.0 / inside;
            const double channel[3] = {sum.r * k, sum.g * k, sum.b * k};
            for (int c = 0; c < 3; ++c) {
                const double value = channel[c] < 0 ? 0 : channel[c] > 255 ? 255 : channel[c];
                p[c] = static_cast<unsigned char>(value + 0.5);
            }
            if (p[0] == 255 && p[1] == 0 && p[2] == 0) p[1] = 1; // never the key inside a wing
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zephrin_art OUTPUT.tga\n");
        return 2;
    }
    std::vector<unsigned char> rgb(3 * size * size);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255, rgb[i + 1] = 0, rgb[i + 2] = 0;
    paintQuarter(rgb, 0, 0, dragonflyWing);       // (0, 0): the plain flyer
    paintQuarter(rgb, quarter, 0, butterflyWing); // (0.5, 0)
    paintQuarter(rgb, 0, quarter, lunaMothWing);  // (0, 0.5)
    paintQuarter(rgb, quarter, quarter, beeWing); // (0.5, 0.5)
    if (!writeFile(argv[1], encodeTga(rgb, size, size))) {
        std::fprintf(stderr, "zephrin_art: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
