// The live view at sizes of the user's, under Xvfb with a window manager: the flyers' window
// opens at --size and follows the view's window when the user resizes it, so the flyers are
// drawn at the window's size. The analyser's bar row shows it: its width in pixels follows
// the height the plug-in draws at, where a picture scaled up would keep its own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include "desktop.h"
#include "session.h"
#include "stop_signal.h"

namespace vishost::test {
namespace {

using namespace std::chrono_literals;

// The bar row's width in pixels when the flyers draw at a client height of `height`: their
// viewport is the window's outer size (the layer's frame adds 27 rows), and the row spans 2.88
// units at depth 4 under a 45-degree vertical field of view.
double barRowWidth(int height) {
    return 2.88 * (height + 27) / 2 / (4 * std::tan(22.5 * M_PI / 180));
}

// The width of the yellow base of the bar row: the row of the picture with the most yellow
// pixels, from its first yellow pixel to its last.
int measuredBarRow(const Picture& picture) {
    int bestCount = 0, bestWidth = 0;
    for (int y = 0; y < picture.height; ++y) {
        int count = 0, first = -1, last = -1;
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.at(x, y);
            if ((p >> 16 & 255) >= 200 && (p >> 8 & 255) >= 200 && (p & 255) <= 60) {
                ++count;
                if (first < 0) first = x;
                last = x;
            }
        }
        if (count > bestCount) bestCount = count, bestWidth = last - first + 1;
    }
    return bestWidth;
}

// Whether the view is `width` × `height` and shows the bars drawn at that height.
bool drawnAt(const Picture& picture, int width, int height, std::string& detail) {
    const int bars = measuredBarRow(picture);
    detail = "a window of " + std::to_string(picture.width) + " x " +
             std::to_string(picture.height) + " with a bar row " + std::to_string(bars) +
             " wide (" + std::to_string(std::lround(barRowWidth(height))) + " expected)";
    return picture.width == width && picture.height == height &&
           std::abs(bars - barRowWidth(height)) <= 4;
}

TEST(LiveViewSize, TheFlyersOpenAtTheSizeAndFollowTheWindowWhenTheUserResizesIt) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb and openbox";
    XServer server(true);
    ASSERT_TRUE(server.ready()) << "Xvfb with openbox did not start";
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
    std::atomic<bool> runOver{false};
    bool opened = false, followed = false;
    std::string openedDetail, followedDetail;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        const Window window = awaitWindow(display, "vishost: Zephrin + Spectrum Analyser", runOver);
        opened =
            window &&
            waitUntil(
                [&] {
                    return runOver || drawnAt(grabWindow(display, window), 640, 400, openedDetail);
                },
                20s) &&
            !runOver;
        if (opened) {
            // As a user's drag ends: the window manager gives the window its new size.
            XResizeWindow(display, window, 900, 560);
            XSync(display, False);
            followed = waitUntil(
                           [&] {
                               return runOver || drawnAt(grabWindow(display, window), 900, 560,
                                                         followedDetail);
                           },
                           20s) &&
                       !runOver;
        }
        requestStop(SIGINT);
        XCloseDisplay(display);
    });
    const int code = runVishost(
        {ZEPHRIN_PATH, "--module", "1", "--window", "--size", "640x400", "--frames", "4000"});
    runOver = true;
    user.join();
    EXPECT_TRUE(opened) << openedDetail;
    EXPECT_TRUE(followed) << followedDetail;
    EXPECT_EQ(code, 130);
}

} // namespace
} // namespace vishost::test
