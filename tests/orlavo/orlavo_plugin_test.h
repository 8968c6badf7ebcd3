// The fixture of the plug-in suites: a fresh load of the plug-in per test, a player window,
// and the layer's recorders cleared before and after.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "plugin_session.h"
#include "vislayer.h"

class OrlavoPluginTest : public testing::Test {
  protected:
    void SetUp() override {
        vislayer::clearFaults();
        vislayer::resetMetrics();
        vislayer::clearMessageBoxes();
        // Boxes are answered at once and kept for the tests to read, not printed.
        vislayer::setMessageBoxPresenter([](HWND, const char*, const char*, UINT) { return IDOK; });
        std::string error;
        ASSERT_TRUE(session.open(ORLAVO_PLUGIN_PATH, 0, error)) << error;
        baseline = vislayer::liveHandles();
    }

    void TearDown() override {
        vislayer::clearFaults();
        if (running) session.module->quit(session.module);
        session.close();
        vislayer::resetMetrics();
        vislayer::setMessageBoxPresenter(nullptr);
        vislayer::setJournal(false);
        vislayer::clearJournal();
    }

    VisModule* module() const { return session.module; }

    int init() {
        const int result = module()->init(module());
        running = result == 0;
        return result;
    }
    void quit() {
        module()->quit(module());
        running = false;
    }
    void setSpectrum(unsigned char value) {
        for (auto& channel : module()->spectrumData)
            std::fill(std::begin(channel), std::end(channel), value);
    }

    // The plug-in window's client pixels, 0x00RRGGBB top-down.
    PixelImage clientImage() const {
        vislayer::PixelView view;
        PixelImage image;
        if (!vislayer::clientPixels(session.pluginWindow(), view)) return image;
        image = PixelImage(view.width, view.height);
        std::copy(view.pixels, view.pixels + image.pixels.size(), image.pixels.begin());
        return image;
    }

    static PixelImage resource(const std::string& name) {
        PixelImage image;
        std::string error;
        EXPECT_TRUE(readBmp24(std::string(ORLAVO_RESOURCES_DIR) + "/" + name, image, error))
            << error;
        return image;
    }

    // The journal reduced to the calls named in `names`, in order.
    static std::vector<std::string> journalOf(const std::vector<std::string>& names) {
        std::vector<std::string> kept;
        for (const std::string& call : vislayer::journal())
            if (std::find(names.begin(), names.end(), call) != names.end()) kept.push_back(call);
        return kept;
    }

    static bool sameHandles(const vislayer::LiveHandles& a, const vislayer::LiveHandles& b) {
        return a.windows == b.windows && a.classes == b.classes &&
               a.deviceContexts == b.deviceContexts && a.bitmaps == b.bitmaps &&
               a.libraries == b.libraries;
    }

    PluginSession session;
    vislayer::LiveHandles baseline;
    bool running = false;
};
