// The plug-in's message boxes in the live view are shown on the desktop and never hold up a
// stop: SIGTERM or SIGINT while one is open ends the run with 143 or 130, and the module is
// still shut down where it started; an X server that dies under an open box leaves its text on
// standard error. And --window with no display at all is refused before anything starts.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "desktop.h"
#include "host_process.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct BoxCase {
    const char* name;
    const char* module;
    int signal; // 0: the user answers with Return, or the X server is killed
    int exitCode;
    bool quitRuns; // the module had started, so quit must run
    const char* onStandardError;
    bool serverKilled; // the X server goes away under the open box
};

const BoxCase boxCases[] = {
    {"InitBoxEndedBySigterm", "0", SIGTERM, 143, false, "blah: Error creating gl context", false},
    {"InitBoxEndedBySigint", "0", SIGINT, 130, false, "blah: Error creating gl context", false},
    {"InitBoxAnswered", "0", 0, 1, false, "module 0 failed to start", false},
    {"RenderBoxEndedBySigterm", "1", SIGTERM, 143, true, "blah: A box while drawing", false},
    {"RenderBoxEndedBySigint", "1", SIGINT, 130, true, "blah: A box while drawing", false},
    // The box's text goes to standard error, then the lost display ends the run.
    {"RenderBoxWhenTheServerDies", "1", 0, 1, true, "blah: A box while drawing", true},
};

void PrintTo(const BoxCase& row, std::ostream* out) {
    *out << row.name;
}

class BoxStop : public testing::TestWithParam<BoxCase> {};

TEST_P(BoxStop, EndsTheRunAtOnce) {
    const BoxCase& row = GetParam();
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    XServer server(false);
    ASSERT_TRUE(server.ready());
    const std::string folder = freshFolder(std::string("box-") + row.name);
    const std::string marker = folder + "/quit-ran", log = folder + "/log";
    ProgramProcess host(desktopLaunch(
        {VISHOST_PATH, BOX_PLUGIN_PATH, "--module", row.module, "--window", "--frames", "800"},
        {{"DISPLAY", server.name()},
         {"WAYLAND_DISPLAY", ""},
         {"SDL_AUDIODRIVER", "dummy"},
         {"BOX_PLUGIN_QUIT_MARKER", marker}},
        log));
    Window box = 0;
    ASSERT_TRUE(
        waitUntil([&] { return (box = findWindow(server.connection(), "blah")) != 0; }, 20s))
        << "no box on the screen; the host said: " << readFile(log);

    const auto asked = Clock::now();
    if (row.serverKilled)
        server.kill();
    else if (row.signal)
        host.signal(row.signal);
    else
        typeKey(server.connection(), box, XK_Return);
    // A box that held the stop up would never end: the deadline only bounds the wait.
    const std::optional<int> code = host.waitFor(5s);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    RecordProperty("stop_to_exit_ms", std::to_string(tookMs));
    ASSERT_TRUE(code) << "the run went on with the box open";
    EXPECT_EQ(*code, row.exitCode) << readFile(log);
    EXPECT_EQ(fs::exists(marker), row.quitRuns);
    EXPECT_NE(readFile(log).find(row.onStandardError), std::string::npos) << readFile(log);
    if (server.ready()) {
        EXPECT_FALSE(findWindow(server.connection(), "blah")) << "the box outlived the run";
    } else {
        EXPECT_NE(readFile(log).find("vishost: --window: lost the X server at :"),
                  std::string::npos)
            << readFile(log);
    }
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxStop, testing::ValuesIn(boxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --config shows the module's about box on the display, as the plug-in's other boxes show, and
// says nothing on standard error; Return answers it and ends the run.
TEST(ConfigBox, ShowsOnTheDisplay) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    XServer server(false);
    ASSERT_TRUE(server.ready());
    const std::string folder = freshFolder("config-box"), log = folder + "/log";
    ProgramProcess host(desktopLaunch({VISHOST_PATH, ORLAVO_PATH, "--config"},
                                      {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}}, log));
    Window box = 0;
    ASSERT_TRUE(waitUntil(
        [&] { return (box = findWindow(server.connection(), "Configuration")) != 0; }, 20s))
        << "no box on the screen; the host said: " << readFile(log);
    EXPECT_TRUE(host.running()) << "the run did not wait for the answer";
    typeKey(server.connection(), box, XK_Return);
    EXPECT_EQ(host.waitFor(10s), 0);
    EXPECT_EQ(readFile(log), "");
    fs::remove_all(folder);
}

// No display at all: one line, exit 2, and neither the audio nor the plug-in touched. The jet
// plug-in writes plugin.ini beside itself at quit: a copy of it shows whether it ran. With and
// without a runtime folder (where a Wayland socket would be).
TEST(NoDisplay, WindowIsRefusedBeforeAnythingStarts) {
    const std::string folder = freshFolder("no-display");
    const std::string plugin = folder + "/vis_orlavo.so";
    fs::copy_file(ORLAVO_PATH, plugin);
    const std::map<std::string, std::string> places[] = {
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", folder}},
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""}},
    };
    for (const auto& nowhere : places) {
        SCOPED_TRACE("XDG_RUNTIME_DIR=" + nowhere.at("XDG_RUNTIME_DIR"));
        // The copy runs, and its quit leaves the settings file.
        ProgramProcess control(desktopLaunch({VISHOST_PATH, plugin, "--frames", "2"}, nowhere));
        ASSERT_EQ(control.waitFor(30s), 0);
        ASSERT_TRUE(fs::exists(folder + "/plugin.ini"));
        fs::remove(folder + "/plugin.ini");

        // A missing audio file would be exit 2 as well, but with its own message: the display
        // is checked first.
        const std::string log = folder + "/log";
        ProgramProcess host(desktopLaunch(
            {VISHOST_PATH, plugin, folder + "/missing.ogg", "--window"}, nowhere, log));
        EXPECT_EQ(host.waitFor(30s), 2);
        EXPECT_EQ(readFile(log), "vishost: --window: no display to show the live view on (neither "
                                 "DISPLAY nor WAYLAND_DISPLAY reaches a server)\n");
        EXPECT_FALSE(fs::exists(folder + "/plugin.ini")) << "the plug-in ran";
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace vishost::test
