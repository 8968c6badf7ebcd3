// Frames rendered through the layer, compared pixel for pixel with the frames the planner
// predicts when its copies are executed in software over the committed bitmaps.
#include <filesystem>
#include <random>

#include "background_cycle.h"
#include "orlavo_plugin_test.h"

namespace {

class OrlavoFrames : public OrlavoPluginTest {
  protected:
    void SetUp() override {
        OrlavoPluginTest::SetUp();
        strip = resource("colour_strip_107.bmp");
        backgrounds[0] = resource("background_102.bmp");
        backgrounds[1] = resource("background_105.bmp");
        backgrounds[2] = resource("background_108.bmp");
    }

    const PixelImage& background(SourceImage image) const {
        switch (image) {
        case SourceImage::background102:
            return backgrounds[0];
        case SourceImage::background105:
            return backgrounds[1];
        default:
            return backgrounds[2];
        }
    }

    // The predicted picture after one more render of the module's current spectrum.
    void predictRender() {
        if (frameDrawsBackground(cycle)) predictBackground();
        planJets(module()->spectrumData[0], module()->spectrumData[1], peaks, plan);
        for (const BlockCopy& copy : plan) applyCopy(predicted, strip, copy);
        advanceFrameCounter(cycle);
    }
    void predictBackground() {
        applyCopy(predicted, background(currentBackground(cycle)),
                  {0, 0, 335, 190, currentBackground(cycle), 0, 0});
        advanceAfterBackgroundDraw(cycle);
    }

    // Compares the window with the prediction; on a mismatch leaves both as PNGs.
    void expectWindowMatches(const std::string& label) {
        const PixelImage actual = clientImage();
        ASSERT_EQ(actual.width, predicted.width);
        ASSERT_EQ(actual.height, predicted.height);
        if (actual.pixels == predicted.pixels) return;
        int differing = 0;
        for (std::size_t i = 0; i < actual.pixels.size(); ++i)
            differing += actual.pixels[i] != predicted.pixels[i];
        const std::string folder = ORLAVO_FAILED_FRAMES_DIR;
        std::filesystem::create_directories(folder);
        writePng(folder + "/" + label + "_expected.png", predicted);
        writePng(folder + "/" + label + "_actual.png", actual);
        ADD_FAILURE() << label << ": " << differing << " pixels differ; see " << folder << "/"
                      << label << "_{expected,actual}.png";
    }

    PixelImage strip;
    PixelImage backgrounds[3];
    PixelImage predicted{335, 190};
    BackgroundCycle cycle;
    int peaks[peakTableSize] = {};
    JetPlan plan;
};

TEST_F(OrlavoFrames, GoldenSequenceMatchesThePrediction) {
    ASSERT_EQ(init(), 0);
    predictBackground();
    expectWindowMatches("init");

    // Bursts, decays and noise: rises, held peaks, sinking jets with droplets, clipped tops.
    std::mt19937 random(2001);
    for (int frame = 1; frame <= 40; ++frame) {
        for (int k = 0; k < 576; ++k) {
            unsigned char value = 0;
            if (frame % 10 < 3)
                value = static_cast<unsigned char>(255 - (k * 37 + frame * 11) % 90);
            else if (frame % 10 < 6)
                value = static_cast<unsigned char>(random() % 120);
            module()->spectrumData[0][k] = value;
            module()->spectrumData[1][k] = static_cast<unsigned char>(value / 2 + random() % 64);
        }
        module()->render(module());
        predictRender();
        expectWindowMatches("frame_" + std::to_string(frame));
        if (HasFailure()) break;
    }
}

TEST_F(OrlavoFrames, Group4TrailStaysUntilTheNextBackground) {
    const PixelImage& first = backgrounds[1];
    ASSERT_EQ(init(), 0);
    setSpectrum(0);
    module()->spectrumData[0][90] = module()->spectrumData[1][90] = 100; // group 4, j 0: x 167
    module()->render(module()); // also draws the background
    setSpectrum(0);
    for (int frame = 0; frame < 3; ++frame) module()->render(module()); // 98, 96, 94

    const PixelImage shown = clientImage();
    // Each frame's copy starts at strip row 0 from its own top: 50, 52, 54, 56.
    for (int y = 50; y <= 149; ++y) {
        const int top = y >= 56 ? 56 : y >= 54 ? 54 : y >= 52 ? 52 : 50;
        ASSERT_EQ(shown.at(167, y), strip.at(4, y - top)) << "y " << y;
    }
    // The strip has no column 5: the jet's right-hand column shows the background.
    for (int y = 0; y < 190; ++y) ASSERT_EQ(shown.at(168, y), first.at(168, y)) << "y " << y;
    // Three droplet pairs, each 2 pixels below the one before.
    for (int top : {52, 54, 56}) {
        EXPECT_EQ(shown.at(167, top - 14), strip.at(2, 0)) << top;
        EXPECT_EQ(shown.at(167, top - 9), strip.at(1, 0)) << top;
        EXPECT_EQ(shown.at(167, top - 8), strip.at(1, 1)) << top;
    }
    EXPECT_EQ(shown.at(167, 37), first.at(167, 37));   // nothing above the first droplet
    EXPECT_EQ(shown.at(167, 150), first.at(167, 150)); // nor below the baseline

    // The next frame draws the background, which clears the trail; over it comes only this
    // frame's jet (92 high, top 58) and its droplets (rows 44, 49 and 50).
    module()->render(module());
    const PixelImage cleared = clientImage();
    for (int y = 0; y < 190; ++y)
        for (int x = 0; x < 335; ++x) {
            const bool drawnNow =
                x == 167 && (y == 44 || y == 49 || y == 50 || (y >= 58 && y < 150));
            if (!drawnNow) {
                ASSERT_EQ(cleared.at(x, y), first.at(x, y)) << x << "," << y;
            }
        }
}

TEST_F(OrlavoFrames, SilenceChangesNothing) {
    ASSERT_EQ(init(), 0);
    setSpectrum(0);
    const PixelImage before = clientImage();
    for (int frame = 0; frame < 3; ++frame) module()->render(module());
    EXPECT_TRUE(clientImage().pixels == before.pixels);
}

} // namespace
