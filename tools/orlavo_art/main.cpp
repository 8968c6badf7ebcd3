// orlavo_art FOLDER: writes the jet plug-in's four bitmaps into FOLDER, the same bytes on
// every run: background_102.bmp, background_105.bmp, background_108.bmp and
// colour_strip_107.bmp.
#include <cstdio>
#include <string>

#include "bmp_writer.h"
#include "colour_strip.h"
#include "scene.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orlavo_art FOLDER\n"
                             "writes the three backgrounds and the colour strip of vis_orlavo\n");
        return 2;
    }
    const std::string folder = argv[1];

    const ArtImage background102 = renderScene(SceneVariant::lightsB);
    const ArtImage background105 = renderScene(SceneVariant::lightsA);
    ArtImage background108 = renderScene(SceneVariant::lightsC);
    // 108 is 102 with other lights and water in the lower rows only.
    for (int y = 0; y < background108.height; ++y) {
        if (y >= lowerRowsBegin && y <= lowerRowsEnd) continue;
        for (int x = 0; x < background108.width; ++x)
            background108.at(x, y) = background102.at(x, y);
    }

    const struct {
        const char* name;
        const ArtImage& image;
    } outputs[] = {
        {"background_102.bmp", background102},
        {"background_105.bmp", background105},
        {"background_108.bmp", background108},
        {"colour_strip_107.bmp", renderColourStrip()},
    };
    for (const auto& output : outputs) {
        std::string error;
        if (!writeBmp24(folder + "/" + output.name, output.image, error)) {
            std::fprintf(stderr, "orlavo_art: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
