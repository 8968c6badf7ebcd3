// Whole runs in-process, so the layer's records can be read: the order the player keeps, what
// it releases, and what a failed init leads to.
#include <gtest/gtest.h>
#include <windows.h>

#include <vislayer.h>

#include <filesystem>
#include <fstream>

#include "host_process.h"
#include "session.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

class Session : public testing::Test {
  protected:
    void SetUp() override {
        folder = freshFolder("session");
        spectrum = folder + "/frames.bin";
        std::ofstream(spectrum, std::ios::binary) << std::string(1152 * 8, '\x60');
        vislayer::clearMessageBoxes();
        vislayer::clearFaults();
    }
    void TearDown() override {
        vislayer::clearFaults();
        vislayer::setJournal(false);
        fs::remove_all(folder);
    }
    std::string folder, spectrum;
};

TEST_F(Session, PlayerCallsInOrderAndReleasesEverything) {
    vislayer::clearJournal();
    vislayer::setJournal(true);
    RunReport report;
    EXPECT_EQ(runVishost({ORLAVO_PATH, "--spectrum", spectrum}, &report), 0);
    vislayer::setJournal(false);
    EXPECT_EQ(report.frames, 8);
    EXPECT_EQ(vislayer::liveHandles().total(), 0);
    EXPECT_TRUE(vislayer::windows().empty());

    // Load, find the export, the player's window, then (inside init) the plug-in's, and at
    // the end its quit before the library goes.
    const auto calls = vislayer::journal();
    auto at = [&](const char* name, std::size_t from = 0) {
        const auto it = std::find(calls.begin() + static_cast<long>(from), calls.end(), name);
        return static_cast<std::size_t>(it - calls.begin());
    };
    const std::size_t load = at("LoadLibraryA"), proc = at("GetProcAddress");
    const std::size_t playerWindow = at("CreateWindowExA");
    const std::size_t pluginWindow = at("CreateWindowExA", playerWindow + 1);
    const std::size_t pluginDestroyed = at("DestroyWindow");
    const std::size_t freed = at("FreeLibrary");
    ASSERT_LT(freed, calls.size());
    EXPECT_LT(load, proc);
    EXPECT_LT(proc, playerWindow);
    EXPECT_LT(playerWindow, pluginWindow);
    EXPECT_LT(pluginWindow, pluginDestroyed);
    EXPECT_LT(pluginDestroyed, freed);

    // The process-wide state of a later run starts clean: a second run works the same.
    EXPECT_EQ(runVishost({ORLAVO_PATH, "--spectrum", spectrum}, &report), 0);
    EXPECT_EQ(report.frames, 8);
}

TEST_F(Session, FailedInitShowsItsBoxAndExitsOneWithoutOutput) {
    // The player registers its class first; the plug-in's registration is the second.
    vislayer::failCall("RegisterClassA", ERROR_CLASS_ALREADY_EXISTS, 2);
    const std::string out = folder + "/out.png";
    EXPECT_EQ(runVishost({ORLAVO_PATH, "--spectrum", spectrum, "--out", out}), 1);
    const auto boxes = vislayer::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error registering window class");
    EXPECT_EQ(boxes[0].caption, "blah");
    EXPECT_NE(boxes[0].owner, nullptr);
    EXPECT_FALSE(fs::exists(out));
    vislayer::clearFaults();
    EXPECT_EQ(vislayer::liveHandles().total(), 0);
}

} // namespace
} // namespace vishost::test
