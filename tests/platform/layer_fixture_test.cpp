// A library built like a plug-in, end to end: loaded through LoadLibraryA, it opens a window
// owned by ours, copies its own bitmap into it and writes a profile beside itself; afterwards
// no handle is left. When any of its calls fails it still releases everything.
#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files.h"

namespace {

namespace fs = std::filesystem;

using FixtureRun = int (*)(HWND owner, HINSTANCE self, HWND* window);

const fs::path settingsFile = fs::path(FIXTURE_LIBRARY).parent_path() / "fixture.ini";

class FixtureLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(vislayer::liveHandles().total(), 0);
        WNDCLASSA ownerClass{};
        ownerClass.lpfnWndProc = DefWindowProcA;
        ownerClass.hInstance = GetModuleHandleA(nullptr);
        ownerClass.lpszClassName = "FixtureOwner";
        ASSERT_NE(RegisterClassA(&ownerClass), 0);
        owner = CreateWindowExA(0, "FixtureOwner", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(owner, nullptr);
        library = LoadLibraryA(FIXTURE_LIBRARY);
        ASSERT_NE(library, nullptr) << "error " << GetLastError();
        // Through void*: FARPROC has no parameters, so a direct cast draws a warning.
        run = reinterpret_cast<FixtureRun>(
            reinterpret_cast<void*>(GetProcAddress(library, "fixtureRun")));
        ASSERT_NE(run, nullptr);
    }

    // Everything the test made goes; then no handle of any kind may be left.
    void TearDown() override {
        vislayer::clearFaults();
        if (library) {
            EXPECT_TRUE(FreeLibrary(library));
        }
        if (owner) {
            EXPECT_TRUE(DestroyWindow(owner));
        }
        EXPECT_TRUE(UnregisterClassA("FixtureOwner", GetModuleHandleA(nullptr)));
        vislayer::LiveHandles live = vislayer::liveHandles();
        EXPECT_EQ(live.total(), 0) << "windows " << live.windows << ", classes " << live.classes
                                   << ", DCs " << live.deviceContexts << ", bitmaps "
                                   << live.bitmaps << ", libraries " << live.libraries;
    }

    HWND owner = nullptr;
    HMODULE library = nullptr;
    FixtureRun run = nullptr;
};

TEST_F(FixtureLibrary, DrawsItsBitmapWritesItsProfileAndReleasesAll) {
    // Only this test writes the file; the suites run in parallel.
    fs::remove(settingsFile);
    HWND window = nullptr;
    ASSERT_EQ(run(owner, library, &window), 0);
    EXPECT_EQ(GetWindow(window, GW_OWNER), owner);

    vislayer::PixelView view;
    ASSERT_TRUE(vislayer::clientPixels(window, view));
    ASSERT_EQ(view.width, 8);
    ASSERT_EQ(view.height, 6);
    // The 5 x 3 bitmap at (1, 1): pixel (x, y) is RGB(50x + 5, 100y + 7, 255 - 30x - 50y).
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            std::uint32_t expected =
                (50u * x + 5) << 16 | (100u * y + 7) << 8 | (255u - 30 * x - 50 * y);
            EXPECT_EQ(view.pixels[(y + 1) * view.width + x + 1], expected) << x << ", " << y;
        }
    }
    EXPECT_EQ(vis::test::readFile(settingsFile), "[Fixture]\nWidth=5\nHeight=3\n");
    fs::remove(settingsFile);

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA("FixtureWindow", library));
}

// Each failing call makes the library give up at its step and release what it made.
TEST_F(FixtureLibrary, AFailedCallReleasesWhatWasMade) {
    const struct {
        const char* function;
        int step;
    } cases[] = {
        {"RegisterClassA", 1},
        {"CreateWindowExA", 2},
        {"LoadBitmapA", 3},
        {"GetDC", 3},
        {"CreateCompatibleDC", 3},
        {"GetModuleFileNameA", 4},
        {"WritePrivateProfileStringA", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        vislayer::failCall(c.function, ERROR_NOT_ENOUGH_MEMORY);
        HWND window = reinterpret_cast<HWND>(1);
        EXPECT_EQ(run(owner, library, &window), c.step);
        vislayer::clearFaults();
        if (window != nullptr) { // it went on regardless: undo it so the next row starts clean
            ADD_FAILURE() << "a window was left";
            DestroyWindow(window);
            UnregisterClassA("FixtureWindow", library);
        }
        vislayer::LiveHandles live = vislayer::liveHandles();
        // Left: our owner window and its class, and the library itself.
        EXPECT_EQ(live.windows, 1);
        EXPECT_EQ(live.classes, 1);
        EXPECT_EQ(live.deviceContexts + live.bitmaps, 0);
        EXPECT_EQ(live.libraries, 1);
    }
}

} // namespace
