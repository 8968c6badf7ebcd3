// The live view at sizes of the user's, under Xvfb with a window manager: the flyers' window
// opens at --size and follows the view's window when the user resizes it, so the flyers are
// drawn at the window's size. The analyser's bar row shows it: its width in pixels follows
// the height the plug-in draws at, where a picture scaled up would keep its own. The jets'
// fixed window is scaled by whole blocks or filtered.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Runs `vishost ARGS` live on a private Xvfb with openbox while `act` plays the user on the
// view's window titled `title` (waiting for it first); a stop ends the run once `act` returns.
// The run's exit code.
int runWithUser(const std::vector<std::string>& args, const std::string& title,
                const std::function<void(Display*, Window, const std::atomic<bool>&)>& act) {
    XServer server(true);
    EXPECT_TRUE(server.ready()) << "Xvfb with openbox did not start";
    if (!server.ready()) return -1;
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
    std::atomic<bool> runOver{false};
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        if (const Window window = awaitWindow(display, title, runOver))
            act(display, window, runOver);
        requestStop(SIGINT);
        XCloseDisplay(display);
    });
    const int code = runVishost(args);
    runOver = true;
    user.join();
    return code;
}

bool desktopMissing() {
    return access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/openbox", X_OK) != 0;
}

TEST(LiveViewSize, TheFlyersOpenAtTheSizeAndFollowTheWindowWhenTheUserResizesIt) {
    if (desktopMissing()) GTEST_SKIP() << "needs Xvfb and openbox";
    bool opened = false, followed = false;
    std::string openedDetail, followedDetail;
    const auto act = [&](Display* display, Window window, const std::atomic<bool>& runOver) {
        const auto showsBarsAt = [&](int width, int height, std::string& detail) {
            return waitUntil(
                       [&] {
                           return runOver ||
                                  drawnAt(grabWindow(display, window), width, height, detail);
                       },
                       20s) &&
                   !runOver;
        };
        opened = showsBarsAt(640, 400, openedDetail);
        if (!opened) return;
        // As a user's drag ends: the window manager gives the window its new size.
        XResizeWindow(display, window, 900, 560);
        XSync(display, False);
        followed = showsBarsAt(900, 560, followedDetail);
    };
    const int code = runWithUser(
        {ZEPHRIN_PATH, "--module", "1", "--window", "--size", "640x400", "--frames", "4000"},
        "vishost: Zephrin + Spectrum Analyser", act);
    EXPECT_TRUE(opened) << openedDetail;
    EXPECT_TRUE(followed) << followedDetail;
    EXPECT_EQ(code, 130);
}

// The jets' fixed window in a view three times its size: crisp, each pixel a 3 × 3 block;
// smooth, filtered, so that blocks of the picture are not uniform.
struct JetsCase {
    const char* name;
    const char* scale;
    bool blocks;
};

void PrintTo(const JetsCase& row, std::ostream* out) {
    *out << row.name;
}

class LiveViewJets : public testing::TestWithParam<JetsCase> {};

// How many of the picture's 3 × 3 blocks are one colour, of how many.
std::pair<int, int> uniformBlocks(const Picture& picture) {
    int uniform = 0, blocks = 0;
    for (int y = 0; y + 3 <= picture.height; y += 3)
        for (int x = 0; x + 3 <= picture.width; x += 3, ++blocks) {
            bool same = true;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    same = same && picture.at(x + dx, y + dy) == picture.at(x, y);
            uniform += same;
        }
    return {uniform, blocks};
}

TEST_P(LiveViewJets, AreScaledByWholeBlocksOrFiltered) {
    const JetsCase& row = GetParam();
    if (desktopMissing()) GTEST_SKIP() << "needs Xvfb and openbox";
    bool shown = false;
    std::string detail;
    const auto act = [&](Display* display, Window window, const std::atomic<bool>& runOver) {
        shown =
            waitUntil(
                [&] {
                    const Picture picture = grabWindow(display, window);
                    if (picture.width != 1005 || picture.height != 570) return runOver.load();
                    const auto [uniform, blocks] = uniformBlocks(picture);
                    detail = std::to_string(uniform) + " of " + std::to_string(blocks) +
                             " blocks uniform";
                    return runOver || (row.blocks ? uniform == blocks : uniform < blocks * 3 / 4);
                },
                20s) &&
            !runOver;
    };
    const int code = runWithUser(
        {ORLAVO_PATH, "--window", "--size", "1005x570", "--scale", row.scale, "--frames", "4000"},
        "vishost: Orlavo", act);
    EXPECT_TRUE(shown) << detail;
    EXPECT_EQ(code, 130);
}

INSTANTIATE_TEST_SUITE_P(Scales, LiveViewJets,
                         testing::Values(JetsCase{"Crisp", "crisp", true},
                                         JetsCase{"Smooth", "smooth", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vishost::test
