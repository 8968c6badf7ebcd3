// The plug-in's face to the player: records, window, keys, settings, about box, failures.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "orlavo_plugin_test.h"

namespace {

using OrlavoModule = OrlavoPluginTest;

TEST_F(OrlavoModule, HeaderAndTheOneModuleHoldTheirValues) {
    const VisHeader* header = session.header;
    EXPECT_EQ(header->version, 0x101);
    EXPECT_STREQ(header->description, "Orlavo 1.0");
    for (int index : {1, -1, 2, INT_MAX, INT_MIN})
        EXPECT_EQ(header->getModule(index), nullptr) << index;
    const VisModule* m = header->getModule(0);
    ASSERT_EQ(m, module());
    EXPECT_STREQ(m->description, "Orlavo");
    EXPECT_EQ(m->sampleRate, 0);
    EXPECT_EQ(m->channelCount, 0);
    EXPECT_EQ(m->latencyMs, 25);
    EXPECT_EQ(m->delayMs, 25);
    EXPECT_EQ(m->spectrumChannels, 2);
    EXPECT_EQ(m->waveformChannels, 0);
    EXPECT_EQ(m->userData, nullptr);
    EXPECT_NE(m->config, nullptr);
    EXPECT_NE(m->init, nullptr);
    EXPECT_NE(m->render, nullptr);
    EXPECT_NE(m->quit, nullptr);
}

TEST_F(OrlavoModule, InitOpensTheOwnedToolWindowAtFiftyFiftyAndDrawsTheFirstBackground) {
    ASSERT_EQ(init(), 0);
    const HWND window = session.pluginWindow();
    ASSERT_NE(window, nullptr);
    char title[32] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Orlavo");
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_VISIBLE | WS_SYSMENU), WS_VISIBLE | WS_SYSMENU);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD), 0);
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE), WS_EX_APPWINDOW | WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongA(window, GWL_USERDATA), reinterpret_cast<LONG_PTR>(module()));
    EXPECT_TRUE(IsWindowVisible(window));
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 50);

    const PixelImage shown = clientImage();
    const PixelImage first = resource("background_105.bmp");
    ASSERT_EQ(shown.width, 335);
    ASSERT_EQ(shown.height, 190);
    EXPECT_TRUE(shown.pixels == first.pixels);
}

TEST_F(OrlavoModule, InitCallsThePlatformInOrder) {
    vislayer::setJournal(true);
    vislayer::clearJournal();
    ASSERT_EQ(init(), 0);
    const std::vector<std::string> expected = {
        "RegisterClassA", "CreateWindowExA", "SetWindowLongA",     "GetClientRect", "SetWindowPos",
        "GetDC",          "LoadBitmapA",     "CreateCompatibleDC", "SelectObject",  "BitBlt",
        "SelectObject",   "DeleteObject",    "DeleteDC",           "ReleaseDC",     "ShowWindow"};
    EXPECT_EQ(journalOf(expected), expected);
}

// Frame sizes of the platform: the client area must come out 335 x 190 whatever they are.
struct FrameMetrics {
    int caption, frameX, frameY, border, padded;
};

void PrintTo(const FrameMetrics& m, std::ostream* out) {
    *out << "caption " << m.caption << ", frame " << m.frameX << "x" << m.frameY << ", border "
         << m.border << ", padded " << m.padded;
}

class OrlavoClientArea : public OrlavoPluginTest,
                         public testing::WithParamInterface<FrameMetrics> {};

TEST_P(OrlavoClientArea, IsExactly335By190) {
    const FrameMetrics m = GetParam();
    for (int index : {SM_CYCAPTION, SM_CYSMCAPTION}) vislayer::setMetric(index, m.caption);
    for (int index : {SM_CXFIXEDFRAME, SM_CXFRAME}) vislayer::setMetric(index, m.frameX);
    for (int index : {SM_CYFIXEDFRAME, SM_CYFRAME}) vislayer::setMetric(index, m.frameY);
    vislayer::setMetric(SM_CXBORDER, m.border);
    vislayer::setMetric(SM_CYBORDER, m.border);
    vislayer::setMetric(SM_CXPADDEDBORDER, m.padded);
    ASSERT_EQ(init(), 0);
    RECT client;
    ASSERT_TRUE(GetClientRect(session.pluginWindow(), &client));
    EXPECT_EQ(client.right - client.left, 335);
    EXPECT_EQ(client.bottom - client.top, 190);
    RECT outer;
    GetWindowRect(session.pluginWindow(), &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 50);
}

INSTANTIATE_TEST_SUITE_P(OrlavoModule, OrlavoClientArea,
                         testing::Values(FrameMetrics{15, 3, 3, 1, 0}, FrameMetrics{23, 7, 5, 1, 4},
                                         FrameMetrics{0, 0, 0, 0, 0},
                                         FrameMetrics{37, 1, 9, 3, 2}));

TEST_F(OrlavoModule, KeysReachThePlayersWindowUnchanged) {
    ASSERT_EQ(init(), 0);
    const HWND window = session.pluginWindow();
    struct Key {
        UINT message;
        WPARAM key;
        LPARAM flags;
    };
    for (const Key& k : {Key{WM_KEYDOWN, 'A', 0x001E0001}, Key{WM_KEYUP, 'A', LPARAM(0xC01E0001)},
                         Key{WM_KEYDOWN, VK_RETURN, 0x401C0001}, Key{WM_KEYUP, VK_ESCAPE, 0}}) {
        EXPECT_EQ(SendMessageA(window, k.message, k.key, k.flags), 0);
        MSG posted = {};
        ASSERT_TRUE(PeekMessageA(&posted, session.player, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
        EXPECT_EQ(posted.hwnd, session.player);
        EXPECT_EQ(posted.message, k.message);
        EXPECT_EQ(posted.wParam, k.key);
        EXPECT_EQ(posted.lParam, k.flags);
    }
    // Input as the user gives it takes the same way.
    vislayer::deliverKey(window, true, VK_LEFT);
    MSG posted = {};
    ASSERT_TRUE(PeekMessageA(&posted, session.player, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
    EXPECT_EQ(posted.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(posted.wParam, static_cast<WPARAM>(VK_LEFT));
    // Characters are not keys: they take the default path and are not handed on.
    SendMessageA(window, WM_CHAR, 'a', 0x001E0001);
    EXPECT_FALSE(PeekMessageA(&posted, session.player, 0, 0, PM_REMOVE));
}

TEST_F(OrlavoModule, PaintingAndErasingLeaveThePictureAlone) {
    ASSERT_EQ(init(), 0);
    setSpectrum(200);
    module()->render(module());
    const PixelImage before = clientImage();
    const HWND window = session.pluginWindow();
    EXPECT_EQ(SendMessageA(window, WM_ERASEBKGND, 0, 0), 0);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    EXPECT_TRUE(clientImage().pixels == before.pixels);
}

TEST_F(OrlavoModule, ConfigShowsTheAboutBoxOwnedByThePlayer) {
    module()->config(module()); // before init: the module need not be running
    ASSERT_EQ(init(), 0);
    module()->config(module());
    const auto boxes = vislayer::messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.owner, session.player);
        EXPECT_EQ(box.text, "Created By Varnick\nJuly 2001");
        EXPECT_EQ(box.caption, "Configuration");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
    }
}

// init's two failures: the message, its caption and owner, the result, and nothing left.
struct InitFailure {
    const char* call;
    const char* text;
};

void PrintTo(const InitFailure& f, std::ostream* out) {
    *out << f.call;
}

class OrlavoInitFailure : public OrlavoPluginTest,
                          public testing::WithParamInterface<InitFailure> {};

TEST_P(OrlavoInitFailure, IsShownAndLeavesNoHandles) {
    vislayer::failCall(GetParam().call, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(init(), 1);
    const auto boxes = vislayer::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, session.player);
    EXPECT_EQ(boxes[0].text, GetParam().text);
    EXPECT_EQ(boxes[0].caption, "blah");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_TRUE(sameHandles(vislayer::liveHandles(), baseline));
    EXPECT_EQ(session.pluginWindow(), nullptr);

    // The class does not outlive the failure, so the next init works.
    vislayer::clearFaults();
    EXPECT_EQ(init(), 0);
    EXPECT_NE(session.pluginWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    OrlavoModule, OrlavoInitFailure,
    testing::Values(InitFailure{"RegisterClassA", "Error registering window class"},
                    InitFailure{"CreateWindowExA", "Error creating window"}),
    [](const testing::TestParamInfo<InitFailure>& info) { return std::string(info.param.call); });

std::string profileValue(const std::string& path, const char* key) {
    char value[32] = {};
    GetPrivateProfileStringA("Orlavo", key, "(none)", value, sizeof value, path.c_str());
    return value;
}

TEST_F(OrlavoModule, QuitWritesFiftiesOverStoredValuesWhichInitNeverReads) {
    {
        std::ofstream settings(session.settingsPath());
        settings << "[Orlavo]\r\nScreen_x=300\r\nScreen_y=200\r\n";
    }
    ASSERT_EQ(init(), 0);
    RECT outer;
    GetWindowRect(session.pluginWindow(), &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 50);
    quit();
    EXPECT_EQ(profileValue(session.settingsPath(), "Screen_x"), "50");
    EXPECT_EQ(profileValue(session.settingsPath(), "Screen_y"), "50");
    EXPECT_EQ(vis::test::readFile(session.settingsPath()).find("300"), std::string::npos);
}

TEST_F(OrlavoModule, QuitCreatesTheSettingsFileBesideTheLibrary) {
    ASSERT_FALSE(std::filesystem::exists(session.settingsPath()));
    ASSERT_EQ(init(), 0);
    quit();
    ASSERT_TRUE(std::filesystem::exists(session.settingsPath()));
    EXPECT_NE(vis::test::readFile(session.settingsPath()).find("[Orlavo]"), std::string::npos);
    EXPECT_EQ(profileValue(session.settingsPath(), "Screen_x"), "50");
    EXPECT_EQ(profileValue(session.settingsPath(), "Screen_y"), "50");
}

TEST_F(OrlavoModule, WithoutTheLibrarysNameNoSettingsFileIsWritten) {
    ASSERT_EQ(init(), 0);
    vislayer::failCall("GetModuleFileNameA", ERROR_INSUFFICIENT_BUFFER);
    quit();
    EXPECT_FALSE(std::filesystem::exists(session.settingsPath()));
    EXPECT_FALSE(std::filesystem::exists("plugin.ini")); // nor one in the working folder
    EXPECT_TRUE(sameHandles(vislayer::liveHandles(), baseline));
}

TEST_F(OrlavoModule, QuitSavesThenDestroysTheWindowAndUnregistersTheClass) {
    ASSERT_EQ(init(), 0);
    const HWND window = session.pluginWindow();
    vislayer::setJournal(true);
    vislayer::clearJournal();
    quit();
    const std::vector<std::string> expected = {"GetModuleFileNameA",
                                               "WritePrivateProfileStringA",
                                               "WritePrivateProfileStringA",
                                               "DestroyWindow",
                                               "PostQuitMessage",
                                               "UnregisterClassA"};
    EXPECT_EQ(journalOf(expected), expected);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(sameHandles(vislayer::liveHandles(), baseline));
    MSG message = {};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

} // namespace
