// The live view on real desktops: a private Xvfb, without and with a window manager, and a
// headless weston. The window must show the plug-in's picture, read back through the display
// server; keys typed through XTest must reach the player; q, the close button or a stop ends
// the run.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>
#include <utility>

#include "bmp_file.h"
#include "desktop.h"
#include "host_process.h"
#include "recorded_music.h"
#include "session.h"
#include "shell_command.h"
#include "stop_signal.h"

namespace vishost::test {
namespace {

using namespace std::chrono_literals;

constexpr int zoom = 2; // the live view's default

// The three basin pictures the jet plug-in draws under its jets.
const std::vector<PixelImage>& basins() {
    static const std::vector<PixelImage> images = [] {
        std::vector<PixelImage> loaded;
        for (const char* name :
             {"background_102.bmp", "background_105.bmp", "background_108.bmp"}) {
            PixelImage image;
            std::string error;
            EXPECT_TRUE(readBmp24(std::string(ORLAVO_RESOURCES) + "/" + name, image, error))
                << error;
            loaded.push_back(image);
        }
        return loaded;
    }();
    return images;
}

// The jet plug-in's picture: the window is 335 × 190 at the zoom, and most of it is one of
// the basins pixel for pixel (the jets cover the rest).
bool showsBasin(const Picture& picture, std::string& detail) {
    if (picture.width != 335 * zoom || picture.height != 190 * zoom) return false;
    double best = 0;
    for (const PixelImage& basin : basins()) {
        int same = 0, total = 0;
        for (int y = 0; y < basin.height; y += 2)
            for (int x = 0; x < basin.width; x += 2, ++total)
                same += picture.at(x * zoom, y * zoom) == basin.pixels[y * basin.width + x];
        best = std::max(best, static_cast<double>(same) / total);
    }
    detail = "best basin match " + std::to_string(best);
    return best >= 0.5;
}

// The flyer plug-in's picture: the window is 256 × 216 at the zoom, black with flyers on it,
// drawn at the window's size (not frame pixels in zoom × zoom blocks).
bool showsFlyers(const Picture& picture, std::string& detail) {
    if (picture.width != 256 * zoom || picture.height != 216 * zoom) return false;
    int lit = 0, blocks = 0, uniform = 0;
    for (int y = 0; y < picture.height; y += zoom)
        for (int x = 0; x < picture.width; x += zoom, ++blocks) {
            const std::uint32_t pixel = picture.at(x, y);
            lit += pixel != 0;
            uniform += pixel == picture.at(x + 1, y) && pixel == picture.at(x, y + 1) &&
                       pixel == picture.at(x + 1, y + 1);
        }
    detail = std::to_string(lit) + " lit frame pixels, " + std::to_string(uniform) + " of " +
             std::to_string(blocks) + " blocks uniform";
    return lit >= 40 && blocks - uniform >= lit / 4;
}

// Where a window's picture is on a screen, both edges included.
struct ScreenArea {
    int left = 0, top = 0, right = -1, bottom = -1;
};

// The flyers on a compositor's screen: the window is the area where the rows and columns are
// mostly black (the pointer and the desktop have little black), with flyers lit inside it.
bool showsFlyersOnScreen(const Picture& screen, std::string& detail, ScreenArea* area = nullptr) {
    std::vector<int> blackInRow(screen.height), blackInColumn(screen.width);
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (screen.at(x, y) == 0) ++blackInRow[y];
    int top = screen.height, bottom = -1;
    for (int y = 0; y < screen.height; ++y)
        if (blackInRow[y] > 200 * zoom) top = std::min(top, y), bottom = std::max(bottom, y);
    for (int y = std::max(top, 0); y <= bottom; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (screen.at(x, y) == 0) ++blackInColumn[x];
    int left = screen.width, right = -1;
    for (int x = 0; x < screen.width; ++x)
        if (blackInColumn[x] > (bottom - top) / 2)
            left = std::min(left, x), right = std::max(right, x);
    int lit = 0;
    for (int y = std::max(top, 0); y <= bottom; ++y)
        for (int x = std::max(left, 0); x <= right; ++x) lit += screen.at(x, y) != 0;
    detail = "a black area of " + std::to_string(right - left + 1) + " x " +
             std::to_string(bottom - top + 1) + " with " + std::to_string(lit) + " lit pixels";
    if (area) *area = {left, top, right, bottom};
    return right - left + 1 == 256 * zoom && bottom - top + 1 == 216 * zoom && lit >= 40;
}

struct LiveCase {
    const char* name;
    const char* plugin;
    const char* module;
    const char* title;
    bool (*showsPicture)(const Picture&, std::string&);
};

const LiveCase liveCases[] = {
    {"Orlavo", ORLAVO_PATH, "0", "vishost: Orlavo", showsBasin},
    {"Zephrin", ZEPHRIN_PATH, "0", "vishost: Zephrin", showsFlyers},
    {"ZephrinAnalyser", ZEPHRIN_PATH, "1", "vishost: Zephrin + Spectrum Analyser", showsFlyers},
};

void PrintTo(const LiveCase& row, std::ostream* out) {
    *out << row.name;
}

// What the user thread saw.
struct Seen {
    bool window = false;
    bool picture = false;
    std::string detail;
};

bool needsSkip(const char* program) {
    return access(program, X_OK) != 0;
}

class LiveViewOnX : public testing::TestWithParam<std::tuple<LiveCase, bool>> {};

TEST_P(LiveViewOnX, ShowsThePictureHandsKeysToThePlayerAndQEnds) {
    const auto& [row, windowManager] = GetParam();
    if (needsSkip("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (windowManager && needsSkip("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed";
    XServer server(windowManager);
    ASSERT_TRUE(server.ready()) << "Xvfb" << (windowManager ? " with openbox" : "")
                                << " did not start";
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});

    std::atomic<bool> runOver{false};
    Seen seen;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        Window window = 0;
        seen.window = (window = awaitWindow(display, row.title, runOver)) != 0;
        seen.picture =
            seen.window &&
            waitUntil(
                [&] {
                    return runOver || row.showsPicture(grabWindow(display, window), seen.detail);
                },
                20s) &&
            !runOver;
        if (seen.picture) {
            typeKey(display, window, XK_x);
            typeKey(display, window, XK_q);
        } else {
            requestStop(SIGINT); // ends the run now; its exit code then shows the failure
        }
        XCloseDisplay(display);
    });
    RunReport report;
    const int code =
        runVishost({row.plugin, "--module", row.module, "--window", "--frames", "1000"}, &report);
    runOver = true;
    user.join();

    EXPECT_TRUE(seen.window) << "no window titled \"" << row.title << "\"";
    EXPECT_TRUE(seen.picture) << "the window does not show the plug-in's picture: " << seen.detail;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(report.playerKeys, (std::vector<unsigned>{'X', 'Q'}));
    EXPECT_GT(report.frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, LiveViewOnX,
                         testing::Combine(testing::ValuesIn(liveCases),
                                          testing::Values(false, true)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithWindowManager" : "Bare");
                         });

// The close button, as a window manager sends it (WM_DELETE_WINDOW), closes the plug-in's
// window, and that ends the run.
TEST(LiveViewClose, CloseButtonEndsTheRun) {
    if (needsSkip("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    XServer server(false);
    ASSERT_TRUE(server.ready());
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
    std::atomic<bool> runOver{false};
    bool found = false;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        Window window = 0;
        found = (window = awaitWindow(display, "vishost: Orlavo", runOver)) != 0;
        // Close once a frame shows, so that the run was live when the close came.
        found = found && waitUntil(
                             [&] {
                                 const Picture picture = grabWindow(display, window);
                                 return runOver ||
                                        std::any_of(picture.pixels.begin(), picture.pixels.end(),
                                                    [](std::uint32_t p) { return p != 0; });
                             },
                             20s);
        if (found) {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = window;
            close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            close.xclient.format = 32;
            close.xclient.data.l[0] =
                static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &close);
            XSync(display, False);
        } else {
            requestStop(SIGINT);
        }
        XCloseDisplay(display);
    });
    RunReport report;
    const int code = runVishost({ORLAVO_PATH, "--window", "--frames", "1000"}, &report);
    runOver = true;
    user.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(code, 0);
    EXPECT_GT(report.frames, 0);
    EXPECT_TRUE(report.playerKeys.empty());
}

// Whether the window manager shows the window full screen (_NET_WM_STATE_FULLSCREEN).
bool isFullScreen(Display* display, Window window) {
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    const bool found = std::find(atoms, atoms + count, fullScreen) != atoms + count;
    XFree(data);
    return found;
}

// Under a window manager: f shows the view full screen, Esc leaves full screen and the run goes
// on, and Esc in a window ends the run.
TEST(LiveViewFullScreen, EscLeavesFullScreenFirstThenQuits) {
    if (needsSkip("/usr/bin/Xvfb") || needsSkip("/usr/bin/openbox"))
        GTEST_SKIP() << "needs Xvfb and openbox";
    XServer server(true);
    ASSERT_TRUE(server.ready()) << "Xvfb with openbox did not start";
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
    std::atomic<bool> runOver{false};
    bool full = false, left = false, wentOn = false;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        Window window = 0;
        const bool shown =
            (window = awaitWindow(display, "vishost: Orlavo", runOver)) != 0 && !runOver;
        if (shown) {
            typeKey(display, window, XK_f);
            full = waitUntil([&] { return runOver || isFullScreen(display, window); }, 10s) &&
                   !runOver;
        }
        if (full) {
            typeKey(display, window, XK_Escape);
            left = waitUntil([&] { return runOver || !isFullScreen(display, window); }, 10s) &&
                   !runOver;
        }
        if (left) {
            // The run goes on after the first Esc: a second later it still runs.
            wentOn = !waitUntil([&] { return runOver.load(); }, 1s);
            typeKey(display, window, XK_Escape);
        } else {
            requestStop(SIGINT);
        }
        XCloseDisplay(display);
    });
    RunReport report;
    const int code = runVishost({ORLAVO_PATH, "--window", "--frames", "2000"}, &report);
    runOver = true;
    user.join();
    EXPECT_TRUE(full) << "f did not show the view full screen";
    EXPECT_TRUE(left) << "Esc did not leave full screen";
    EXPECT_TRUE(wentOn) << "the first Esc ended the run";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(report.playerKeys, (std::vector<unsigned>{'F', 0x1B, 0x1B}));
}

// Where only Wayland exists (weston, headless): the flyers reach the compositor's screen, and a
// stop ends the run.
TEST(LiveViewOnWayland, FlyersReachTheCompositorAndAStopEndsTheRun) {
    if (needsSkip("/usr/bin/weston") || needsSkip("/usr/bin/weston-screenshooter"))
        GTEST_SKIP() << "weston is not installed";
    if (std::string(WESTON_SEAT_PATH).empty())
        GTEST_SKIP() << "libweston-10-dev is not installed (the seat module needs it)";
    WestonServer weston(true);
    ASSERT_TRUE(weston.ready()) << "weston did not start; see " << weston.runtimeFolder();
    ScopedEnvironment environment({{"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", weston.socketName()},
                                   {"XDG_RUNTIME_DIR", weston.runtimeFolder()},
                                   {"SDL_AUDIODRIVER", "dummy"}});

    std::atomic<bool> runOver{false};
    bool shown = false;
    std::string detail;
    std::thread user([&] {
        shown =
            waitUntil([&] { return runOver || showsFlyersOnScreen(weston.screenshot(), detail); },
                      25s) &&
            !runOver;
        requestStop(SIGTERM);
    });
    RunReport report;
    const int code = runVishost({ZEPHRIN_PATH, "--window", "--frames", "1200"}, &report);
    runOver = true;
    user.join();
    EXPECT_TRUE(shown) << "the flyers did not reach the screen: " << detail;
    EXPECT_EQ(code, 143);
    EXPECT_GT(report.frames, 0);
}

// Under weston, which leaves decorations to the client: with libdecor's plugin the window has a
// title bar above its picture (pixels there differ from the bare desktop); with no plugin it
// has none. Either way nothing of libdecor's reaches standard error.
TEST(LiveViewOnWayland, TitleBarWhereLibdecorCanDrawItAndNothingOnStandardError) {
    if (needsSkip("/usr/bin/weston") || needsSkip("/usr/bin/weston-screenshooter"))
        GTEST_SKIP() << "weston is not installed";
    if (std::string(WESTON_SEAT_PATH).empty())
        GTEST_SKIP() << "libweston-10-dev is not installed (the seat module needs it)";
    const bool pluginInstalled =
        std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libdecor/plugins-1/libdecor-cairo.so");
    for (const bool plugin : {true, false}) {
        SCOPED_TRACE(plugin ? "libdecor's plugin" : "no plugin");
        WestonServer weston(true);
        ASSERT_TRUE(weston.ready()) << "weston did not start; see " << weston.runtimeFolder();
        // The bare desktop, once the shell has painted it: two screenshots alike, not black.
        Picture desktop;
        ASSERT_TRUE(waitUntil(
            [&] {
                const Picture before = std::exchange(desktop, weston.screenshot());
                return desktop.width > 0 && desktop.at(desktop.width / 2, desktop.height / 2) &&
                       before.pixels == desktop.pixels;
            },
            10s))
            << "no painted desktop to compare with";
        const std::string noPlugins = weston.runtimeFolder() + "/no-plugins";
        std::filesystem::create_directories(noPlugins);
        const std::string log = weston.runtimeFolder() + "/vishost.log";
        ProgramProcess host(
            desktopLaunch({VISHOST_PATH, ZEPHRIN_PATH, "--window", "--frames", "4000"},
                          {{"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", weston.socketName()},
                           {"XDG_RUNTIME_DIR", weston.runtimeFolder()},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"LIBDECOR_PLUGIN_DIR", plugin ? "" : noPlugins}},
                          log));
        Picture screen;
        ScreenArea area;
        std::string detail;
        EXPECT_TRUE(waitUntil(
                        [&] {
                            screen = weston.screenshot();
                            return !host.running() || showsFlyersOnScreen(screen, detail, &area);
                        },
                        25s) &&
                    host.running())
            << "the flyers did not reach the screen: " << detail;
        if (plugin && pluginInstalled) {
            ASSERT_GE(area.top, 20) << "the window is at the top of the screen";
            int changed = 0, total = 0;
            for (int y = area.top - 20; y < area.top - 4; ++y)
                for (int x = area.left; x <= area.right; ++x, ++total)
                    changed += screen.at(x, y) != desktop.at(x, y);
            EXPECT_GT(changed, total * 4 / 5) << "no title bar above the window: " << changed
                                              << " of " << total << " pixels differ from the "
                                              << "desktop";
        }
        host.signal(SIGTERM);
        EXPECT_EQ(host.waitFor(10s), 143);
        EXPECT_EQ(readFile(log), "");
    }
}

// No sound device (ALSA asked for a card that does not exist): ALSA's own lines stay off the
// terminal, and one line of ours says that the pictures run on a silent clock.
TEST(LiveViewSound, MissingDeviceIsOneLine) {
    if (needsSkip("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    XServer server(false);
    ASSERT_TRUE(server.ready());
    const std::string folder = freshFolder("no-sound"), log = folder + "/log";
    ProgramProcess host(desktopLaunch({VISHOST_PATH, ORLAVO_PATH, "--window", "--frames", "20"},
                                      {{"DISPLAY", server.name()},
                                       {"WAYLAND_DISPLAY", ""},
                                       {"SDL_AUDIODRIVER", "alsa"},
                                       {"AUDIODEV", "hw:99"}},
                                      log));
    EXPECT_EQ(host.waitFor(30s), 0);
    const std::string said = readFile(log);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("vishost: no sound device (", 0), 0u) << said;
    EXPECT_NE(said.find("; the live view runs on a silent clock\n"), std::string::npos) << said;
    std::filesystem::remove_all(folder);
}

// SDL 2.26 crashes on a compositor without a seat: the host says so instead, before anything
// starts.
TEST(LiveViewOnWayland, CompositorWithoutSeatIsRefused) {
    if (needsSkip("/usr/bin/weston")) GTEST_SKIP() << "weston is not installed";
    WestonServer weston(false);
    ASSERT_TRUE(weston.ready()) << "weston did not start; see " << weston.runtimeFolder();
    const std::string log = weston.runtimeFolder() + "/vishost.log";
    ProgramProcess host(desktopLaunch({VISHOST_PATH, ORLAVO_PATH, "--window"},
                                      {{"DISPLAY", ""},
                                       {"WAYLAND_DISPLAY", weston.socketName()},
                                       {"XDG_RUNTIME_DIR", weston.runtimeFolder()}},
                                      log));
    EXPECT_EQ(host.waitFor(30s), 2);
    EXPECT_EQ(readFile(log),
              "vishost: --window: the Wayland compositor offers no seat (keyboard or "
              "pointer) to open a window with\n");
}

// A FIFO whose writer sent a few seconds of its input and then stays open and silent: the view
// waits with its frames only, still takes q, and the read that waits in the FIFO does not hold
// the end of the run. Rows: recorded music, and spectra replayed with --spectrum.
TEST(LiveViewSource, QEndsTheRunWhileAFifoSendsNothing) {
    if (needsSkip("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string track = vis::test::recordedTrack("frontiers");
    if (!std::filesystem::exists(track)) GTEST_SKIP() << "needs the asc-music package";
    installStopHandlers();
    resetStop();
    const std::string folder = freshFolder("live-fifo");
    // A WAV as a stream writes it (its length unstated), so that decoding reads it as it comes:
    // eight seconds (decoding reads the first five before it starts).
    const std::string wav = folder + "/song.wav";
    const auto made = vis::test::runCommand("ffmpeg -nostdin -v error -ss 30 -t 8 -i " + track +
                                            " -ac 2 -f wav - > '" + wav + "'");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct Row {
        const char* name;
        std::string bytes;           // what the writer sends before it goes quiet
        std::vector<std::string> as; // how the run names the FIFO
        int framesAtLeast;           // the frames of what was sent showed
    };
    std::string spectra;
    for (int frame = 0; frame < 200; ++frame) spectra += std::string(1152, char(frame % 200));
    const Row rows[] = {
        {"recorded music", readFile(wav), {}, 80},
        {"replayed spectra", spectra, {"--spectrum"}, 150},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string fifo = folder + "/silent.fifo";
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Read and write: the run's open finds a writer, and this one never blocks.
        const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::atomic<bool> runOver{false};
        std::thread feeder([&, bytes = row.bytes] {
            for (std::size_t sent = 0; sent < bytes.size() && !runOver;) {
                pollfd writable{writer, POLLOUT, 0};
                if (poll(&writable, 1, 50) <= 0) continue;
                const ssize_t n = write(writer, bytes.data() + sent, bytes.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
        });

        XServer server(false);
        ASSERT_TRUE(server.ready());
        ScopedEnvironment environment(
            {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
        bool found = false;
        std::chrono::steady_clock::time_point typed;
        std::thread user([&] {
            Display* display = XOpenDisplay(server.name().c_str());
            Window window = 0;
            found = (window = awaitWindow(display, "vishost: Orlavo", runOver)) != 0 && !runOver;
            // What was sent plays, then the FIFO sends nothing.
            std::this_thread::sleep_for(10s);
            typed = std::chrono::steady_clock::now();
            if (found)
                typeKey(display, window, XK_q);
            else
                requestStop(SIGINT);
            XCloseDisplay(display);
            // A run that took no q, or that waits on in the FIFO, would go on for ever: a stop
            // ends it, and the test fails.
            if (!waitUntil([&] { return runOver.load(); }, 15s)) requestStop(SIGTERM);
        });
        std::vector<std::string> args = {ORLAVO_PATH};
        args.insert(args.end(), row.as.begin(), row.as.end());
        args.insert(args.end(), {fifo, "--window"});
        RunReport report;
        const int code = runVishost(args, &report);
        const auto ended = std::chrono::steady_clock::now();
        runOver = true;
        user.join();
        feeder.join();
        close(writer);
        resetStop();
        EXPECT_TRUE(found) << "no window";
        EXPECT_EQ(code, 0);
        EXPECT_LT(ended - typed, 5s);
        EXPECT_GT(report.frames, row.framesAtLeast);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vishost::test
