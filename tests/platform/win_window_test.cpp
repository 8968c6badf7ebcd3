// Window classes, windows, their rectangles and the messages sent and posted around them, in
// Windows terms only, so the same expectations can be checked against the real API.
#include "window_recorder.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace {

using recorder::Extent;
using recorder::filtered;
using recorder::RecordingTest;

// Windows made by the fixture record the messages they receive in one shared log, and most tests
// act on a window and then compare that log with the expected sequence. The log keeps growing
// across windows and calls, so a test clears it just before the step it measures or filters it by
// window handle. Sizes and positions are read back from the system and checked against what the
// messages carried. Settings in recorder::behaviour() change how the window procedure answers, and
// must be in place before the message arrives. The error constant marks the last-error slot ahead
// of calls that should fail.
constexpr DWORD untouchedError = 0xDEADBEEF;

using WindowTest = RecordingTest;

// ---- Creation and destruction ----

TEST_F(WindowTest, CreationSendsCreateMessagesAndShowingSendsTheFirstSizeAndMove) {
    const auto watched = {UINT(WM_NCCREATE), UINT(WM_CREATE), UINT(WM_SHOWWINDOW), UINT(WM_SIZE),
                          UINT(WM_MOVE)};
    HWND hidden = create(0, WS_OVERLAPPEDWINDOW, 40, 40, 300, 200);
    ASSERT_NE(hidden, nullptr);
    // A window created hidden gets no size or move message yet; those wait for its first showing.
    EXPECT_EQ(filtered(watched, hidden), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));

    HWND visible = create(0, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200);
    ASSERT_NE(visible, nullptr);
    // Filtering by handle matters here, as the log still holds the hidden window's messages.
    EXPECT_EQ(filtered(watched, visible),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW, WM_SIZE, WM_MOVE}));
    const recorder::Message* size = recorder::last(WM_SIZE);
    Extent client = clientSize(visible);
    // WM_SIZE packs the client width into the low word and the height into the high word, without
    // the frame.
    EXPECT_EQ(LOWORD(size->lParam), client.width);
    EXPECT_EQ(HIWORD(size->lParam), client.height);
}

TEST_F(WindowTest, CreateAnsweringMinusOneFailsCreationAndDestroysTheWindow) {
    // Answering WM_CREATE with -1 makes the system destroy the half-made window and return null.
    recorder::behaviour().createResult = -1;
    SetLastError(untouchedError);
    EXPECT_EQ(create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100), nullptr);
    ASSERT_FALSE(recorder::log().empty());
    // The caller got null, so the handle can only be learned from the messages sent during the
    // attempt.
    HWND attempted = recorder::log().front().window;
    EXPECT_FALSE(IsWindow(attempted));
    EXPECT_EQ(recorder::log().back().message, static_cast<UINT>(WM_NCDESTROY));
    // The class has no window left.
    EXPECT_TRUE(UnregisterClassA(className, instance));
    // Leaves the class registered, as it was when the test began.
    ASSERT_NE(registerClass(0), 0);
}

TEST_F(WindowTest, DestroyingAnOwnerDestroysItsOwnedWindowsFirst) {
    HWND owner = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    // Without WS_CHILD the last argument makes the other window an owner, not a parent.
    HWND owned = create(WS_EX_TOOLWINDOW, WS_SYSMENU, 10, 10, 200, 100, owner);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    recorder::log().clear();

    EXPECT_TRUE(DestroyWindow(owner));
    std::vector<std::pair<HWND, UINT>> order;
    // Handle and message are kept together, so the order between the two windows can be checked,
    // not just the order within each.
    for (const recorder::Message& m : recorder::log())
        if (m.message == WM_DESTROY || m.message == WM_NCDESTROY)
            order.emplace_back(m.window, m.message);
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{owned, WM_DESTROY},
                                                         {owned, WM_NCDESTROY},
                                                         {owner, WM_DESTROY},
                                                         {owner, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowTest, CloseByDefaultProcessingDestroysTheWindowAndItsDestroyHandlerQuits) {
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    recorder::log().clear();
    // SendMessageA returns only after the default processing has destroyed the window, so all
    // three messages are logged by then.
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(filtered({WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
    MSG msg{};
    // GetMessageA returns 0 for WM_QUIT alone. Had the destroy handler posted no quit request,
    // this call would wait for a message.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 0u);
}

// ---- Resizing and moving ----

struct PositionCase {
    const char* name;
    UINT flags;
    // Offsets from the window's starting position and size. They are passed to the call even where
    // the flags tell it to ignore them.
    int dx, dy, dWidth, dHeight;
    // The messages in the order they must arrive, a move before a size.
    std::vector<UINT> expected;
};

class SetWindowPosTest : public RecordingTest,
                         public ::testing::WithParamInterface<PositionCase> {};

TEST_P(SetWindowPosTest, SendsMoveAndSizeOnlyForWhatChanged) {
    const PositionCase& c = GetParam();
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 60, 70, 300, 200);
    RECT before{};
    // Offsets are applied to the position the window really got, not to the one asked for.
    GetWindowRect(window, &before);
    // Drops the messages of creation, so that any WM_SIZE found later comes from SetWindowPos.
    recorder::log().clear();

    ASSERT_TRUE(SetWindowPos(window, nullptr, before.left + c.dx, before.top + c.dy, 300 + c.dWidth,
                             200 + c.dHeight, c.flags));
    EXPECT_EQ(filtered({WM_MOVE, WM_SIZE}, window), c.expected);
    RECT after{};
    GetWindowRect(window, &after);
    // Without the flag the offset must show in the final rectangle; with it the old value must
    // remain. MoveOnly asks for 320 x 210 as well, but the window stays 300 x 200.
    bool moves = !(c.flags & SWP_NOMOVE);
    bool sizes = !(c.flags & SWP_NOSIZE);
    EXPECT_EQ(after.left, before.left + (moves ? c.dx : 0));
    EXPECT_EQ(after.top, before.top + (moves ? c.dy : 0));
    EXPECT_EQ(after.right - after.left, 300 + (sizes ? c.dWidth : 0));
    EXPECT_EQ(after.bottom - after.top, 200 + (sizes ? c.dHeight : 0));
    // Null when no WM_SIZE was logged, as in the cases that only move the window or change
    // nothing.
    if (const recorder::Message* size = recorder::last(WM_SIZE)) {
        // The handler already sees the final rectangles.
        Extent client = clientSize(window);
        EXPECT_EQ(LOWORD(size->lParam), client.width);
        EXPECT_EQ(HIWORD(size->lParam), client.height);
        // This rectangle was recorded while the message was being handled, so it tells what the
        // window procedure saw at that moment.
        EXPECT_EQ(size->windowRect.right, after.right);
        EXPECT_EQ(size->windowRect.bottom, after.bottom);
    }
}

// Two cases expect silence for different reasons: Unchanged sets neither ignoring flag but asks
// for what the window already has, while SizeFlaggedAway asks for changes that its flags suppress.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetWindowPosTest,
    ::testing::Values(
        PositionCase{"SizeOnly", SWP_NOMOVE | SWP_NOZORDER, 5, 5, 20, 10, {WM_SIZE}},
        PositionCase{"MoveOnly", SWP_NOSIZE | SWP_NOZORDER, 15, -5, 20, 10, {WM_MOVE}},
        PositionCase{"Both", SWP_NOZORDER, 15, 25, -20, 30, {WM_MOVE, WM_SIZE}},
        PositionCase{"Unchanged", SWP_NOZORDER, 0, 0, 0, 0, {}},
        PositionCase{"SizeFlaggedAway", SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER, 9, 9, 9, 9, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The first showing ----

// True under Wine, which tells itself apart by an export of its ntdll.
bool underWine() {
    // This call takes no reference on the module, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct FirstShowCase {
    const char* name;
    std::function<void(HWND)> before; // what happens to the hidden window before it is shown
    std::vector<UINT> windows;        // WM_SIZE / WM_MOVE that its first ShowWindow sends
};

class FirstShowTest : public RecordingTest, public ::testing::WithParamInterface<FirstShowCase> {};

// Windows (XP and later), as Wine's conformance tests record it in dlls/user32/tests/msg.c:
// the first show of a window left alone since its creation sends WM_SIZE and WM_MOVE
// (test_showwindow, WmSHOWNATopInvisible); after a SetWindowPos that changed the window it
// sends neither (test_messages: WmSWP_ShowOverlappedSeq, then WmShowOverlappedSeq with the
// pair left out and marked todo_wine). Wine sends the pair at the first show in every case.
TEST_P(FirstShowTest, SendsSizeAndMoveOnlyWhenNothingPositionedTheWindowBefore) {
    const FirstShowCase& c = GetParam();
    // Created without WS_VISIBLE, so the ShowWindow below is the first ordinary showing.
    HWND window = create(0, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, CW_USEDEFAULT,
                         CW_USEDEFAULT, 256, 216);
    ASSERT_NE(window, nullptr);
    c.before(window);
    // The preparation may send size and move messages of its own; only those of ShowWindow are to
    // be counted.
    recorder::log().clear();
    ShowWindow(window, SW_SHOWNORMAL);
    // Under Wine the expectation is the same pair for every case, whatever was done to the window
    // before.
    const std::vector<UINT> expected =
        underWine() ? std::vector<UINT>{WM_SIZE, WM_MOVE} : c.windows;
    EXPECT_EQ(filtered({WM_SIZE, WM_MOVE}, window), expected);
    if (const recorder::Message* size = recorder::last(WM_SIZE)) {
        const Extent client = clientSize(window);
        EXPECT_EQ(LOWORD(size->lParam), client.width);
        EXPECT_EQ(HIWORD(size->lParam), client.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstShowTest,
    ::testing::Values(
        FirstShowCase{"LeftAlone", [](HWND) {}, {WM_SIZE, WM_MOVE}},
        // What the flyer plug-in's init does: grow the window by its frame.
        FirstShowCase{"Resized",
                      [](HWND w) {
                          // With the sizing frame of 8 x 27, the client area starts as 248 x 189.
                          // The new outer size is then 512 - 248 = 264 by 432 - 189 = 243, which
                          // leaves a client area of exactly 256 x 216.
                          RECT client{};
                          GetClientRect(w, &client);
                          SetWindowPos(w, nullptr, 0, 0, 512 - client.right, 432 - client.bottom,
                                       SWP_NOMOVE | SWP_NOZORDER);
                      },
                      {}},
        FirstShowCase{
            "Moved",
            [](HWND w) { SetWindowPos(w, nullptr, 70, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
            {}},
        FirstShowCase{"ShownAndHiddenBySetWindowPos",
                      [](HWND w) {
                          // Shows the window and hides it again without moving or sizing it. It is
                          // hidden once more when ShowWindow runs, yet the showing no longer
                          // counts as the first.
                          SetWindowPos(w, nullptr, 0, 0, 0, 0,
                                       SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
                          SetWindowPos(w, nullptr, 0, 0, 0, 0,
                                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
                      },
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Frame metrics ----

// Windows' classic frame at 96 dots per inch, which Wine reports as well.
TEST(FrameMetrics, AreTheClassicOnesAndAdjustWindowRectExAddsThem) {
    // These values explain the frames below: the sizing window's top is 4 + 19 = 23, the plain
    // caption's 3 + 19 = 22, and the tool window's 3 + 16 = 19 with the small caption.
    const struct {
        const char* name;
        int index;
        int value;
    } metrics[] = {{"SM_CYCAPTION", SM_CYCAPTION, 19},      {"SM_CYSMCAPTION", SM_CYSMCAPTION, 16},
                   {"SM_CXBORDER", SM_CXBORDER, 1},         {"SM_CYBORDER", SM_CYBORDER, 1},
                   {"SM_CXFIXEDFRAME", SM_CXFIXEDFRAME, 3}, {"SM_CYFIXEDFRAME", SM_CYFIXEDFRAME, 3},
                   {"SM_CXSIZEFRAME", SM_CXSIZEFRAME, 4},   {"SM_CYSIZEFRAME", SM_CYSIZEFRAME, 4}};
    for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.value) << m.name;

    const struct {
        const char* name;
        DWORD style;
        DWORD exStyle;
        RECT frame; // what AdjustWindowRectEx makes of an empty rectangle at the origin
    } frames[] = {
        {"sizing window",
         WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
         0,
         {-4, -23, 4, 4}},
        {"caption and system menu", WS_CAPTION | WS_SYSMENU, 0, {-3, -22, 3, 3}},
        {"tool window",
         WS_CAPTION | WS_SYSMENU,
         WS_EX_APPWINDOW | WS_EX_TOOLWINDOW,
         {-3, -19, 3, 3}},
        {"bordered popup", WS_POPUP | WS_BORDER, 0, {-1, -1, 1, 1}},
    };
    for (const auto& f : frames) {
        // Starting from an empty rectangle leaves just the frame: negative left and top, positive
        // right and bottom.
        RECT rect{0, 0, 0, 0};
        // FALSE says the window has no menu bar, which would add to the top.
        ASSERT_TRUE(AdjustWindowRectEx(&rect, f.style, FALSE, f.exStyle)) << f.name;
        EXPECT_EQ(rect.left, f.frame.left) << f.name;
        EXPECT_EQ(rect.top, f.frame.top) << f.name;
        EXPECT_EQ(rect.right, f.frame.right) << f.name;
        EXPECT_EQ(rect.bottom, f.frame.bottom) << f.name;
    }
}

// ---- Frames and client areas ----

struct FrameCase {
    const char* name;
    DWORD exStyle;
    DWORD style;
    // The outer size at creation, which also serves as the client size wanted after the resize.
    // CW_USEDEFAULT lets the system choose the place.
    int x, width, height;
};

class FrameTest : public RecordingTest, public ::testing::WithParamInterface<FrameCase> {};

// The outer size is the client size plus the frame that AdjustWindowRectEx reports, and the
// plug-ins' resize trick (outer = 2 · wanted − client) gives exactly the wanted client area.
TEST_P(FrameTest, ClientAreaComesOutExactAfterTheResizeTrick) {
    const FrameCase& c = GetParam();
    HWND window = create(c.exStyle, c.style, c.x, 50, c.width, c.height);
    ASSERT_NE(window, nullptr);
    Extent client = clientSize(window);
    // Read back from the window because the system may add to the style asked for. The tool window
    // is created without a caption style but gets one, and c.style would give too small a frame.
    DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    RECT adjusted{0, 0, client.width, client.height};
    ASSERT_TRUE(AdjustWindowRectEx(&adjusted, style, FALSE, c.exStyle));
    // For the tool window a client area of 329 x 168 plus a frame of 6 x 22 gives back 335 x 190.
    EXPECT_EQ((Extent{adjusted.right - adjusted.left, adjusted.bottom - adjusted.top}),
              (Extent{c.width, c.height}));

    RECT before{};
    GetWindowRect(window, &before);
    // The frame is outer minus client, so adding it to the wanted size gives twice the wanted size
    // minus the client. For the tool window that is 670 - 329 = 341 by 380 - 168 = 212, and taking
    // off 6 x 22 leaves 335 x 190.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 2 * c.width - client.width,
                             2 * c.height - client.height, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(clientSize(window), (Extent{c.width, c.height}));
    RECT after{};
    GetWindowRect(window, &after);
    // SWP_NOMOVE makes the call ignore the zero coordinates, so the corner must stay where it was.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

// The popup has no frame, so its client area equals its outer size and the formula asks for 2 *
// 120 - 120 = 120, no change at all.
INSTANTIATE_TEST_SUITE_P(
    PluginStyles, FrameTest,
    ::testing::Values(FrameCase{"ToolWindow", WS_EX_APPWINDOW | WS_EX_TOOLWINDOW,
                                WS_VISIBLE | WS_SYSMENU, 50, 335, 190},
                      FrameCase{"SizingWindow", 0,
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                CW_USEDEFAULT, 256, 216},
                      FrameCase{"Popup", 0, WS_POPUP, 50, 120, 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AnOverlappedWindowAlwaysHasACaption) {
    HWND window = create(WS_EX_TOOLWINDOW, WS_SYSMENU, 0, 0, 200, 100);
    DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    // WS_CAPTION is made of two bits, so the whole mask is compared; a border alone would set just
    // one of them.
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_LT(clientSize(window).height, outerSize(window).height);
}

// ---- Classes, user data, titles ----

TEST_F(WindowTest, ClassErrors) {
    SetLastError(untouchedError);
    EXPECT_EQ(registerClass(0, "recorderCLASS"), 0); // names compare without case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // One living window is enough to keep the class from being unregistered.
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    SetLastError(untouchedError);
    EXPECT_FALSE(UnregisterClassA(className, instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    // Has to happen before the last unregistering below, which would otherwise fail for the same
    // reason.
    DestroyWindow(window);

    SetLastError(untouchedError);
    EXPECT_FALSE(UnregisterClassA("NoSuchClass", instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    SetLastError(untouchedError);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr),
        nullptr);
    // Windows documents ERROR_CANNOT_FIND_WND_CLASS; Wine reports ERROR_CLASS_DOES_NOT_EXIST.
    EXPECT_THAT(GetLastError(), testing::AnyOf(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS),
                                               static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST)));

    // Once its last window is gone the class goes, and the name can be registered again.
    EXPECT_TRUE(UnregisterClassA(className, instance));
    // Ends with the class registered again, as the test found it.
    EXPECT_NE(registerClass(0), 0);
}

TEST_F(WindowTest, UserDataHoldsAPointerAndTheTitleIsCopiedWithinTheBuffer) {
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    int first = 0, second = 0;
    // The call returns the previous value, which is 0 for a new window. The cast needs a LONG wide
    // enough to hold a pointer.
    EXPECT_EQ(SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG>(&first)), 0);
    EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongA(window, GWL_USERDATA)), &first);
    EXPECT_EQ(reinterpret_cast<int*>(
                  SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG>(&second))),
              &first);
    EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongA(window, GWL_USERDATA)), &second);

    // One byte more than the size passed below, so the last one shows a write past the end.
    char title[6];
    std::fill(std::begin(title), std::end(title), '\x7F');
    // Of the 5 bytes allowed one goes to the terminator, so four letters are copied and counted.
    EXPECT_EQ(GetWindowTextA(window, title, 5), 4);
    EXPECT_STREQ(title, "Reco");
    EXPECT_EQ(title[5], '\x7F');
}

// ---- Invalid handles ----

TEST_F(WindowTest, CallsOnADestroyedWindowFailWithInvalidWindowHandle) {
    HWND gone = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    // From here on the handle names no window, though its value is still passed to each call.
    ASSERT_TRUE(DestroyWindow(gone));
    RECT rect{};
    // Every entry reduces its call to true for success, so calls returning a flag, a context or an
    // old value can share one loop.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls{
        {"DestroyWindow", [&] { return DestroyWindow(gone) != 0; }},
        {"GetClientRect", [&] { return GetClientRect(gone, &rect) != 0; }},
        {"GetWindowRect", [&] { return GetWindowRect(gone, &rect) != 0; }},
        {"SetWindowPos", [&] { return SetWindowPos(gone, nullptr, 0, 0, 9, 9, 0) != 0; }},
        {"ShowWindow", [&] { return ShowWindow(gone, SW_SHOW) != 0; }},
        {"SetWindowLongA", [&] { return SetWindowLongA(gone, GWL_USERDATA, 1) != 0; }},
        {"GetDC", [&] { return GetDC(gone) != nullptr; }},
        {"PostMessageA", [&] { return PostMessageA(gone, WM_USER, 0, 0) != 0; }},
    };
    for (const auto& [name, call] : calls) {
        // Set again for each call, so the code left by one cannot pass for that of the next.
        SetLastError(untouchedError);
        EXPECT_FALSE(call()) << name;
        // Wine answers DestroyWindow of a dead handle with ERROR_ACCESS_DENIED.
        if (std::string_view(name) == "DestroyWindow") {
            // Either code is accepted here because the systems differ on this one call.
            EXPECT_THAT(GetLastError(),
                        testing::AnyOf(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE),
                                       static_cast<DWORD>(ERROR_ACCESS_DENIED)));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << name;
        }
    }
    EXPECT_FALSE(IsWindow(gone));
}

// ---- Posted messages ----

TEST_F(WindowTest, PostedMessagesArriveInOrderBeforeTheQuitRequest) {
    // The window stays hidden, so no WM_PAINT mixes with the messages posted below.
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 11, 12));
    // With a null window the message goes to the thread's own queue and comes back with a null
    // handle.
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 21, 22));
    // Posted ahead of the third message but delivered after it, because a quit request waits until
    // the posted messages are taken.
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 3, 31, 32));

    MSG msg{};
    // PM_NOREMOVE leaves the message queued, so the loop below meets it again as its first.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    const struct {
        HWND window;
        UINT message;
        WPARAM wParam;
    } expected[] = {
        {window, WM_USER + 1, 11}, {nullptr, WM_USER + 2, 21}, {window, WM_USER + 3, 31}};
    for (const auto& e : expected) {
        // Above zero rules out both the quit request, which gives 0, and an error, which gives -1.
        ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
        EXPECT_EQ(msg.hwnd, e.window);
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
    }
    recorder::log().clear();
    // msg still holds the last message taken in the loop, so dispatching it must log one entry
    // with lParam 32.
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    ASSERT_EQ(recorder::log().size(), 1u);
    EXPECT_EQ(recorder::log()[0].lParam, 32);

    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    // The exit code given to PostQuitMessage arrives as wParam.
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
}

// ---- Painting ----

TEST_F(WindowTest, AnInvalidVisibleWindowGetsWmPaintUntilItIsValidated) {
    HWND window = create(0, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    MSG msg{};
    // A hidden window has nothing to paint, so no WM_PAINT is produced for it.
    EXPECT_FALSE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE)); // hidden

    // Switched off before the window is shown, so that its area is still waiting to be painted at
    // the two peeks below.
    recorder::behaviour().paintOnPaint = false;
    recorder::log().clear();
    ShowWindow(window, SW_SHOWNORMAL);
    // WM_PAINT is not stored like a posted message but made on request for as long as part of the
    // window is invalid.
    ASSERT_TRUE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    // Taking WM_PAINT off the queue does not validate: it comes again.
    EXPECT_TRUE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE));

    // Must be switched on before the dispatch, which hands the WM_PAINT still held in msg to the
    // window procedure.
    recorder::behaviour().paintOnPaint = true;
    DispatchMessageA(&msg);
    // The newly shown window is erased once, while being shown or inside BeginPaint.
    EXPECT_EQ(filtered({WM_ERASEBKGND}).size(), 1u);
    EXPECT_EQ(filtered({WM_PAINT}).size(), 1u);
    // Once painted, the window is valid and the message stops coming.
    EXPECT_FALSE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    RECT part{10, 10, 20, 20};
    // Only this part becomes invalid, and FALSE asks for no erasing of the background.
    ASSERT_TRUE(InvalidateRect(window, &part, FALSE));
    ASSERT_TRUE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE));
    PAINTSTRUCT paint{};
    // Called by the test itself, without dispatching the message. BeginPaint validates the window
    // and reports the area to paint, here the same 10 to 20 square that was invalidated.
    HDC dc = BeginPaint(window, &paint);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(paint.hdc, dc);
    EXPECT_EQ(paint.rcPaint.left, 10);
    EXPECT_EQ(paint.rcPaint.bottom, 20);
    // Each BeginPaint needs its EndPaint, which gives the context back.
    EXPECT_TRUE(EndPaint(window, &paint));
    EXPECT_FALSE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

} // namespace
