// vis_zephrin loaded as the player loads it: its records, init and quit with every failure
// path, the window's messages, the about box and the pictures both modules draw.
#include <windows.h>

#include <GL/gl.h>

#include <gtest/gtest.h>
#include <vislayer.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "png_frame.h"
#include "vis_contract.h"

namespace {

using Boxes = std::vector<std::string>;

// Every test loads the library anew and frees it afterwards, so the scene starts as it is after
// loading. A plain window stands in for the player's and becomes the parent of the modules.
// Handles are compared with the count taken once both exist, so only what a test itself creates
// shows up as a difference.
class ZephrinPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // Faults go first, because the window class and window created below use calls that a
        // leftover fault could make fail.
        vislayer::clearFaults();
        vislayer::clearMessageBoxes();
        // The presenter answers each box at once, so no test waits for a click; the boxes can
        // still be read back afterwards.
        vislayer::setMessageBoxPresenter([](HWND, const char*, const char*, UINT) { return IDOK; });
        WNDCLASSA playerClass = {};
        playerClass.lpfnWndProc = DefWindowProcA;
        playerClass.lpszClassName = "Player";
        RegisterClassA(&playerClass);
        player = CreateWindowExA(0, "Player", "player", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
        library = LoadLibraryA(ZEPHRIN_PLUGIN);
        ASSERT_NE(library, nullptr);
        auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, VIS_EXPORT_NAME)));
        ASSERT_NE(getHeader, nullptr);
        header = getHeader();
        // Taken last, so that the player window and whatever loading the library created do not
        // count as leaks.
        baseline = vislayer::liveHandles();
    }
    void TearDown() override {
        // The header and its modules live in the library, so neither may be used after this.
        FreeLibrary(library);
        DestroyWindow(player);
        UnregisterClassA("Player", nullptr);
        vislayer::clearFaults();
        vislayer::resetMetrics();
        MSG message;
        // Destroying the plugin's window posts WM_QUIT to this thread. Emptying the queue keeps
        // it, and any other leftover, from reaching the next test.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message); // paints too
    }
    // Fills in the two fields the tests supply before calling a module. The index must be 0 or 1,
    // since any other gives a null module, which is written to here.
    VisModule* module(int index) {
        VisModule* m = header->getModule(index);
        m->parentWindow = player;
        m->instance = library;
        return m;
    }
    // Finds the plugin's window as the first one that is not the player's, or null when there is
    // none, as after quit.
    HWND pluginWindow() const {
        for (HWND w : vislayer::windows())
            if (w != player) return w;
        return nullptr;
    }
    static Boxes boxTexts() {
        Boxes texts;
        for (const auto& box : vislayer::messageBoxes()) texts.push_back(box.text);
        return texts;
    }
    // Draws frames with every value of the low band at level and returns the last picture.
    vislayer::PixelView render(VisModule* m, unsigned char level, int frames) {
        // Fills the whole array, both channels, which includes the low band. The window's pixels
        // are read only after the last frame, so earlier pictures are not kept.
        std::memset(m->spectrumData, level, sizeof m->spectrumData);
        for (int i = 0; i < frames; ++i) EXPECT_EQ(m->render(m), 0);
        vislayer::PixelView view;
        vislayer::clientPixels(pluginWindow(), view);
        return view;
    }
    // 0 means that everything created since the baseline has been released.
    int liveAboveBaseline() const { return vislayer::liveHandles().total() - baseline.total(); }

    HWND player = nullptr;
    HMODULE library = nullptr;
    VisHeader* header = nullptr;
    vislayer::LiveHandles baseline;
};

TEST_F(ZephrinPlugin, OffersTwoModulesUnderItsHeader) {
    EXPECT_EQ(header->version, 0x101);
    EXPECT_STREQ(header->description, "Zephrin Visualization v0.1");
    const struct {
        int index;
        const char* name;
    } cases[] = {{0, "Zephrin"}, {1, "Zephrin + Spectrum Analyser"}, {2, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        VisModule* m = header->getModule(c.index);
        // A null name marks an index without a module: one past the end and one below 0 must both
        // give null.
        if (!c.name) {
            EXPECT_EQ(m, nullptr) << c.index;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.index;
        EXPECT_STREQ(m->description, c.name);
        EXPECT_EQ(m->latencyMs, 0);
        EXPECT_EQ(m->delayMs, 25);
        EXPECT_EQ(m->spectrumChannels, 2);
        EXPECT_EQ(m->waveformChannels, 0);
        EXPECT_EQ(m->userData, nullptr);
    }
    VisModule* flyers = header->getModule(0);
    VisModule* analyser = header->getModule(1);
    // The modules share init, quit and config and differ in render, so the shared functions can
    // tell them apart only by the module they are passed.
    EXPECT_EQ(flyers->init, analyser->init);
    EXPECT_EQ(flyers->quit, analyser->quit);
    EXPECT_EQ(flyers->config, analyser->config);
    EXPECT_NE(flyers->render, analyser->render);
}

TEST_F(ZephrinPlugin, InitOpensA256By216WindowWhateverTheFrameAndQuitReleasesAll) {
    // The frame's thickness must change the outer size and not the client area. The second pass
    // also shows that init works again after quit.
    for (int frame : {4, 9}) {
        vislayer::setMetric(SM_CXSIZEFRAME, frame);
        vislayer::setMetric(SM_CYSIZEFRAME, frame);
        VisModule* m = module(1);
        ASSERT_EQ(m->init(m), 0);
        HWND window = pluginWindow();
        RECT client, outer;
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        // A client rectangle starts at 0, 0, so right and bottom are its width and height.
        EXPECT_EQ(client.right, 256);
        EXPECT_EQ(client.bottom, 216);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetWindow(window, GW_OWNER), player);
        char title[64];
        GetWindowTextA(window, title, sizeof title);
        EXPECT_STREQ(title, "Zephrin + Spectrum Analyser");
        // The state queries below read whichever context is current on this thread, so init has to
        // leave the plugin's own one current.
        EXPECT_NE(wglGetCurrentContext(), nullptr);
        GLint viewport[4];
        GLfloat projection[16];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        EXPECT_EQ(viewport[2], 256);
        EXPECT_EQ(viewport[3], 216);
        // A perspective matrix holds the y scale in element 5 and that scale divided by the aspect
        // ratio in element 0, so their quotient is the ratio, here about 1.185.
        EXPECT_NEAR(projection[5] / projection[0], 256.0 / 216.0, 1e-5);

        // A later size message sets the projection from the outer size.
        SetWindowPos(window, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER);
        glGetIntegerv(GL_VIEWPORT, viewport);
        // 300 × 250 includes the frame. The client area is smaller, yet the viewport takes the
        // outer numbers, unlike after init.
        EXPECT_EQ(viewport[2], 300);
        EXPECT_EQ(viewport[3], 250);

        m->quit(m);
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
        EXPECT_EQ(liveAboveBaseline(), 0);
        MSG message;
        // Quit destroys the window, which posts this message with exit code 0. Removing it here
        // lets the next pass prove that its own quit posts one too.
        EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(message.wParam, 0u);
    }
    EXPECT_TRUE(vislayer::messageBoxes().empty());
}

// The messages init's window gets, in order: its creation, the size message of the resize to a
// 256 × 216 client area (sent before any rendering context exists) and the showing, which, as
// on Windows, sends no size of its own once a SetWindowPos has resized the window.
TEST_F(ZephrinPlugin, InitsWindowGetsItsCreationTheResizeAndTheShowingInOrder) {
    struct Expected {
        UINT message;
        WPARAM wParam;
        std::optional<LPARAM> lParam; // none: a pointer that changes from run to run
    };
    // MAKELPARAM puts the width in the low word and the height in the high word, so the size
    // message carries 216 × 65536 + 256.
    const std::vector<Expected> expected = {
        {WM_NCCREATE, 0, std::nullopt},
        {WM_CREATE, 0, std::nullopt},
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(256, 216)},
        {WM_SHOWWINDOW, TRUE, 0},
    };
    VisModule* m = module(0);
    vislayer::clearMessageJournal();
    // The journal runs only around init, so messages from the fixture or from quit do not enter
    // the list.
    vislayer::setMessageJournal(true);
    ASSERT_EQ(m->init(m), 0);
    vislayer::setMessageJournal(false);
    const std::vector<vislayer::DeliveredMessage> got = vislayer::messageJournal();
    vislayer::clearMessageJournal();

    // Stops the test on a different count, because the loop below indexes both lists by the
    // expected length.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].window, pluginWindow());
        EXPECT_EQ(got[i].message, expected[i].message);
        EXPECT_EQ(got[i].wParam, expected[i].wParam);
        if (expected[i].lParam) {
            EXPECT_EQ(got[i].lParam, *expected[i].lParam);
        }
    }
    // The projection is still the one set for the client area.
    GLint viewport[4];
    // The size message came before there was a context to set up, so these values must come from
    // init itself once the context exists.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 256);
    EXPECT_EQ(viewport[3], 216);
    m->quit(m);
}

// Each row makes one call fail and expects init to return 1, show its boxes in this order and undo
// the steps already taken. The texts are compared letter for letter. Error codes appear as signed
// decimals: 0xC0000005 is 3221225477, and less 2^32 that is −1073741819.
TEST_F(ZephrinPlugin, EveryInitFailureIsShownAndReleasesEverything) {
    const struct {
        const char* function;
        DWORD error;
        // One box per entry. A failing SetPixelFormat shows three: the call's name, its code, then
        // the message for the whole step.
        Boxes boxes;
    } cases[] = {
        {"RegisterClassA", 5, {"Error registering window class"}},
        {"CreateWindowExA", 5, {"Error creating window"}},
        {"ChoosePixelFormat", 5, {"Error seting window pixel format"}},
        {"SetPixelFormat",
         2000,
         {"failed setpixelFormat", "2000", "Error seting window pixel format"}},
        {"wglCreateContext",
         0xC0000005,
         {"failed wglCreateContext", "-1073741819", "Error creating gl context"}},
        {"wglMakeCurrent", 6, {"Error creating gl context"}},
        {"FindResourceA", 1814, {"findresource failed", "1814"}},
        {"LoadResource", 8, {"Error resource tga creation ", "30"}},
        {"LockResource", 8, {"Error resource tga creation ", "31"}},
    };
    for (const auto& c : cases) {
        vislayer::clearMessageBoxes();
        vislayer::failCall(c.function, c.error);
        VisModule* m = module(0);
        EXPECT_EQ(m->init(m), 1) << c.function;
        EXPECT_EQ(boxTexts(), c.boxes) << c.function;
        for (const auto& box : vislayer::messageBoxes()) {
            EXPECT_EQ(box.caption, "blah") << c.function;
            EXPECT_EQ(box.owner, player) << c.function;
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK)) << c.function;
        }
        EXPECT_EQ(liveAboveBaseline(), 0) << c.function;
        EXPECT_EQ(wglGetCurrentContext(), nullptr) << c.function;
        // Without this the fault could still be set for the next init, which has to succeed to
        // show that the failed one left nothing in its way, such as a registered class.
        vislayer::clearFaults();
        // Whatever failed, the next init succeeds.
        ASSERT_EQ(m->init(m), 0) << "after " << c.function;
        m->quit(m);
        EXPECT_EQ(liveAboveBaseline(), 0) << c.function;
    }
}

// A first run without faults counts the calls that can fail; then each of them fails in its own
// run. This reaches combinations the table above does not list, including failures that init
// survives.
TEST_F(ZephrinPlugin, AnyFallibleCallFailingLeavesNothingBehind) {
    VisModule* m = module(1);
    vislayer::clearFaults();
    ASSERT_EQ(m->init(m), 0);
    m->quit(m);
    // Read after quit, so calls made while closing count as well. The numbers passed to
    // failFallibleCall start at 1.
    const std::size_t calls = vislayer::fallibleCalls().size();
    for (std::size_t i = 1; i <= calls; ++i) {
        vislayer::clearFaults();
        vislayer::failFallibleCall(static_cast<int>(i), 8);
        // Init may succeed in spite of the fault, and then a frame is drawn and quit has to clean
        // up. If it fails, quit is not called and init must have released everything itself.
        if (m->init(m) == 0) {
            m->render(m);
            m->quit(m);
        }
        EXPECT_EQ(liveAboveBaseline(), 0) << "fallible call " << i;
    }
}

TEST_F(ZephrinPlugin, KeysGoToThePlayerUnchanged) {
    VisModule* m = module(0);
    ASSERT_EQ(m->init(m), 0);
    MSG message;
    // Clears what init left in the queue, so that later only the keys are counted. A paint message
    // stays in the queue until its window has been painted, so the loop would not end without
    // dispatching.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message); // paints too
    HWND window = pluginWindow();
    vislayer::deliverKey(window, true, 'Z');
    vislayer::deliverKey(window, false, VK_ESCAPE);
    // Sent straight to the window procedure. If it were passed on like the keys, a third message
    // would be waiting for the player below.
    SendMessageA(window, WM_CHAR, 'z', 0); // not passed on
    std::vector<MSG> received;
    while (PeekMessageA(&message, player, 0, 0, PM_REMOVE)) received.push_back(message);
    // PeekMessage hands out only queued messages, so the keys must have been posted to the player
    // and not sent.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(received[0].wParam, static_cast<WPARAM>('Z'));
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_KEYUP));
    EXPECT_EQ(received[1].wParam, static_cast<WPARAM>(VK_ESCAPE));

    // The close button destroys the window by default, and that posts the quit message.
    vislayer::deliverClose(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The window is already gone, but the rest that init created is not, so quit still has to run
    // and must cope with the destroyed window.
    m->quit(m);
    EXPECT_EQ(liveAboveBaseline(), 0);
}

TEST_F(ZephrinPlugin, ConfigShowsTheAboutBoxWithoutInit) {
    VisModule* m = module(1);
    // Config runs on a module that was never initialised; the box's owner comes from the
    // parentWindow field set by module().
    m->config(m);
    const auto boxes = vislayer::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, player);
    EXPECT_EQ(boxes[0].caption, "Config");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    const std::string text = boxes[0].text;
    std::string start(23, ' ');
    start.append("Zephrin Visualization v0.1\n");
    start.append(9, ' ');
    start.append("by Dorvan (");
    const std::string end = "@example.org)\n\n If you enjoy it or have seen something like "
                            "that, please mail me.";
    // The text must be longer than both parts together, so the start and the end cannot overlap
    // and something stands between them. What that is stays unchecked.
    ASSERT_GT(text.size(), start.size() + end.size());
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_NE(text.back(), '\n');
}

TEST_F(ZephrinPlugin, AnalyserDrawsBarsAndMetersUnderTheFlyers) {
    VisModule* m = module(1);
    ASSERT_EQ(m->init(m), 0);
    // Three frames after load: the longer meters still reach down to the zeros at −1.1.
    const vislayer::PixelView view = render(m, 128, 3);
    writePng("zephrin_analyser_frame.png", view);
    ASSERT_EQ(view.width, 256);
    ASSERT_EQ(view.height, 216);
    // The bars' yellow feet along the bottom (y −1.4 at depth −4 is row 199).
    int yellow = 0;
    for (int column = 40; column < 210; ++column) {
        // Row 197 lies just above the feet's lower edge. That edge projects to −1.4 × 2.414 / 4 =
        // −0.845 of the half height, which is row (1 + 0.845) × 108 = 199.
        const Rgb c = rgbAt(view, column, 197);
        yellow += c.r > 200 && c.g > 150 && c.b < 80;
    }
    // 170 columns are looked at, so at most nine of them may miss, for gaps or blended edges.
    EXPECT_GT(yellow, 160) << "see zephrin_analyser_frame.png";
    // Above the bars (drawn over the meters), at the right: the last meter, yellow to green.
    const Rgb meter = rgbAt(view, 205, 140);
    // Yellow and green both have strong green and little blue, so red is left out and any point
    // along the meter's gradient passes.
    EXPECT_GT(meter.g, 150) << "see zephrin_analyser_frame.png";
    EXPECT_LT(meter.b, 80);
    int key = 0, flyer = 0;
    for (int row = 0; row < view.height; ++row)
        for (int column = 0; column < view.width; ++column) {
            // The whole picture is searched for the key colour, since a single pixel of it means
            // that the cut-out failed.
            key += looksLikeKey(rgbAt(view, column, row));
            // The mask keeps the top three bits of each channel, so a pixel counts once a channel
            // reaches 32 and nearly black ones are ignored.
            flyer += row < 150 && (view.pixels[row * view.width + column] & 0xE0E0E0) != 0;
        }
    EXPECT_EQ(key, 0) << "the sprite's red key shows";
    EXPECT_GT(flyer, 0) << "no flyer above the instruments";
    m->quit(m);
}

TEST_F(ZephrinPlugin, FlyersModuleDrawsNoInstruments) {
    VisModule* m = module(0);
    ASSERT_EQ(m->init(m), 0);
    const vislayer::PixelView view = render(m, 128, 30);
    writePng("zephrin_flyers_frame.png", view);
    int yellow = 0;
    // The same row and the same yellow as in the analyser's test, but over the full width. Bars
    // would give more than 160 such pixels, well over the limit of 40.
    for (int column = 0; column < view.width; ++column) {
        const Rgb c = rgbAt(view, column, 197);
        yellow += c.r > 200 && c.g > 150 && c.b < 80;
    }
    EXPECT_LT(yellow, 40) << "see zephrin_flyers_frame.png";
    m->quit(m);
}

} // namespace
