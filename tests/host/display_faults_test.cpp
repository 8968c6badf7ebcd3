// The live view when the desktop fails under it: the X server killed, the view's client killed
// (what xkill does), its window destroyed by another client, a window manager that never maps
// it. Each ends the run with one line and exit 1, with the plug-in's quit run, --spectrum-out
// holding what was recorded and no hidden file left; a stop while the window waits ends the run
// at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "desktop.h"
#include "host_process.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* title = "vishost: Orlavo";
constexpr std::uintmax_t spectrumFrameBytes = 1152;

// A window manager that takes every window's mapping on itself and never maps one.
void neverMapping(XServer& server) {
    Display* display = server.connection();
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    XSync(display, False);
}

void killServer(XServer& server, Window) {
    server.kill();
}

// What xkill does: the server closes the connection of the window's client.
void killClient(XServer& server, Window window) {
    XKillClient(server.connection(), window);
    XSync(server.connection(), False);
}

void destroyWindow(XServer& server, Window window) {
    XDestroyWindow(server.connection(), window);
    XSync(server.connection(), False);
}

struct DisplayFault {
    const char* name;
    void (*setUp)(XServer&);          // before the run, or null
    void (*strike)(XServer&, Window); // once the window shows the picture (a second into the
                                      // run when setUp keeps it from showing), or null
    int signal;                       // sent a second into the run; 0: none
    int exitCode;
    const char* says; // the one line on standard error starts with this; null: no line
    bool quitRuns;    // the module had started, so its quit must have run
    bool spectrumKept;
};

const DisplayFault faults[] = {
    {"ServerKilled", nullptr, killServer, 0, 1, "vishost: --window: lost the X server at :", true,
     true},
    {"ClientKilled", nullptr, killClient, 0, 1, "vishost: --window: lost the X server at :", true,
     true},
    {"WindowDestroyed", nullptr, destroyWindow, 0, 1,
     "vishost: --window: another program destroyed the live view's window", true, true},
    {"WindowManagerNeverMaps", neverMapping, nullptr, 0, 1,
     "vishost: --window: the window manager did not show the live view's window within 5 s", false,
     false},
    {"StopWhileTheWindowWaits", neverMapping, nullptr, SIGINT, 130, nullptr, false, false},
    {"ServerKilledWhileTheWindowWaits", neverMapping, killServer, 0, 1,
     "vishost: --window: lost the X server at :", false, false},
};

void PrintTo(const DisplayFault& row, std::ostream* out) {
    *out << row.name;
}

class LiveViewDisplayFault : public testing::TestWithParam<DisplayFault> {};

TEST_P(LiveViewDisplayFault, EndsTheRunWithOneLineAndKeepsWhatWasRecorded) {
    const DisplayFault& row = GetParam();
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    XServer server(false);
    ASSERT_TRUE(server.ready());
    if (row.setUp) row.setUp(server);
    // The jet plug-in writes plugin.ini beside itself at quit: a copy of it shows whether it ran.
    const std::string folder = freshFolder(std::string("display-fault-") + row.name);
    const std::string plugin = folder + "/vis_orlavo.so", spectrum = folder + "/s.raw";
    const std::string log = folder + "/log";
    fs::copy_file(ORLAVO_PATH, plugin);
    ProgramProcess host(desktopLaunch(
        {VISHOST_PATH, plugin, "--window", "--frames", "4000", "--spectrum-out", spectrum},
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}}, log));
    if (row.strike && row.setUp) {
        std::this_thread::sleep_for(1s);
        row.strike(server, 0);
    } else if (row.strike) {
        Display* display = server.connection();
        Window window = 0;
        const bool shown = waitUntil(
            [&] {
                if (!window) window = findWindow(display, title);
                const Picture picture = window ? grabWindow(display, window) : Picture{};
                return std::any_of(picture.pixels.begin(), picture.pixels.end(),
                                   [](std::uint32_t p) { return p != 0; });
            },
            20s);
        ASSERT_TRUE(shown) << "the picture never showed; the host said: " << readFile(log);
        row.strike(server, window);
    }
    if (row.signal) {
        std::this_thread::sleep_for(1s);
        host.signal(row.signal);
    }
    // A run that hung would never end: the deadline only bounds the wait.
    const std::optional<int> code = host.waitFor(30s);
    ASSERT_TRUE(code) << "the run went on; the host said: " << readFile(log);
    const std::string said = readFile(log);
    EXPECT_EQ(*code, row.exitCode) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), row.says ? 1 : 0) << said;
    if (row.says) {
        EXPECT_EQ(said.rfind(row.says, 0), 0u) << said;
    }
    EXPECT_EQ(fs::exists(folder + "/plugin.ini"), row.quitRuns);
    EXPECT_EQ(fs::exists(spectrum), row.spectrumKept);
    if (row.spectrumKept) {
        EXPECT_GT(fs::file_size(spectrum), 0u);
        EXPECT_EQ(fs::file_size(spectrum) % spectrumFrameBytes, 0u);
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left " << entry.path();
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Faults, LiveViewDisplayFault, testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vishost::test
