// The call journal, fault injection, live-handle counts and message boxes of the host/test
// interface.
#include "swatch_fixture.h"
#include "window_recorder.h"

#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using recorder::RecordingTest;

// Drives the layer through ordinary window, drawing and message calls and then reads back what its
// host interface observed. A fault is armed by function name or by position among the fallible
// calls, and the tests check which call fails, with what error, and that no handle is left over.
// The journals are switched on and off around a few calls to show what they pick up. Faults,
// journals, the presenter and the box records are state of the layer rather than of a test, so the
// fixture resets them around each one.
constexpr DWORD injected = 0xC0FFEE;

class LayerTest : public RecordingTest, public swatch::SwatchTest {
  protected:
    // The layer is cleared last, so nothing that the two base fixtures do while setting up can
    // show in a test's journal.
    void SetUp() override {
        RecordingTest::SetUp();
        swatch::SwatchTest::SetUp();
        vislayer::clearFaults();
        vislayer::clearJournal();
    }
    // Faults go first, or one still armed could hit a call made by the base fixtures as they clean
    // up. The presenter must go as well, because a test's lambda may refer to that test's local
    // variables. The bases are taken down in the reverse of their setup order.
    void TearDown() override {
        vislayer::clearFaults();
        vislayer::setJournal(false);
        vislayer::clearJournal();
        vislayer::setMessageBoxPresenter(nullptr);
        vislayer::clearMessageBoxes();
        swatch::SwatchTest::TearDown();
        RecordingTest::TearDown();
    }
};

// ---- Fault injection ----

TEST_F(LayerTest, AFailedCreationReturnsNullWithTheErrorAndSendsAndKeepsNothing) {
    vislayer::LiveHandles before = vislayer::liveHandles();
    vislayer::failCall("CreateWindowExA", injected);
    // Zeroed so that the error read below must have been set by the failing call.
    SetLastError(0);
    EXPECT_EQ(create(0, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100), nullptr);
    EXPECT_EQ(GetLastError(), injected);
    // An empty log means that the window procedure never ran, so the failure comes before any
    // creation message.
    EXPECT_TRUE(recorder::log().empty());
    EXPECT_EQ(vislayer::liveHandles().total(), before.total());
    EXPECT_NE(create(0, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100), nullptr); // only the next one
}

// The occurrence counts from 1, starting when the fault is armed. Without sticky that one call
// fails and the next succeeds; with it, the failures go on, so occurrence 2 leaves just the first
// of five calls working.
struct OccurrenceCase {
    const char* name;
    int occurrence;
    bool sticky;
    std::vector<bool> fails; // for five calls in a row
};

// The parameter comes in through WithParamInterface because LayerTest already is a test fixture;
// TestWithParam would bring in a second Test base.
class OccurrenceTest : public LayerTest, public ::testing::WithParamInterface<OccurrenceCase> {};

TEST_P(OccurrenceTest, TheChosenCallsFail) {
    const OccurrenceCase& c = GetParam();
    HWND window = create(0, WS_POPUP, 0, 0, 10, 10);
    // Armed after the window exists, so that the count begins with the loop's first call.
    vislayer::failCall("GetClientRect", injected, c.occurrence, c.sticky);
    std::vector<bool> fails;
    for (int i = 0; i < 5; ++i) {
        RECT rect;
        fails.push_back(!GetClientRect(window, &rect));
        IsWindow(window); // other calls do not count
    }
    EXPECT_EQ(fails, c.fails);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OccurrenceTest,
    ::testing::Values(OccurrenceCase{"Next", 1, false, {true, false, false, false, false}},
                      OccurrenceCase{"Third", 3, false, {false, false, true, false, false}},
                      OccurrenceCase{"SecondOnwards", 2, true, {false, true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The position counts across functions, unlike failCall, which counts calls of one name. IsWindow,
// IsWindowVisible and ReleaseDC take no number, while the GetDC that was made to fail keeps its
// place in the list.
TEST_F(LayerTest, FaultsByIndexCountOnlyFallibleCallsAndTheyAreListedByName) {
    vislayer::failFallibleCall(3, injected);
    HWND window = create(0, WS_POPUP, 0, 0, 10, 10); // 1
    IsWindow(window);
    IsWindowVisible(window);
    RECT rect;
    EXPECT_TRUE(GetClientRect(window, &rect)); // 2
    SetLastError(0);
    EXPECT_EQ(GetDC(window), nullptr); // 3
    EXPECT_EQ(GetLastError(), injected);
    HDC dc = GetDC(window); // 4
    EXPECT_NE(dc, nullptr);
    ReleaseDC(window, dc);
    EXPECT_EQ(vislayer::fallibleCalls(),
              (std::vector<std::string>{"CreateWindowExA", "GetClientRect", "GetDC", "GetDC"}));
}

// The jet plug-in's drawing pass, with every one of its fallible calls made to fail in turn:
// whatever fails, what was obtained is released and nothing is left live.
TEST_F(LayerTest, EveryFailureOfADrawingPassLeavesNoHandleBehind) {
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    // The pass checks no result on purpose of the test: after a failure the later calls receive
    // null handles and must cope with them.
    auto pass = [&] {
        HDC windowDc = GetDC(window);
        HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(102));
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(windowDc, 0, 0, 8, 6, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected, so it has to be swapped out before
        // DeleteObject. If the first SelectObject failed, previous is null, but then the bitmap
        // was never selected and can be deleted all the same.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(window, windowDc);
    };
    vislayer::LiveHandles before = vislayer::liveHandles();
    // Starts the list of fallible calls afresh; the creation of the window above is not in the
    // list expected below.
    vislayer::clearFaults();
    pass();
    // Putting the stock bitmap back cannot fail, or the bitmap could never be deleted.
    EXPECT_EQ(
        vislayer::fallibleCalls(),
        (std::vector<std::string>{"GetDC", "LoadBitmapA", "CreateCompatibleDC", "SelectObject"}));
    // Taken from the undisturbed pass before the loop clears the list. It is 4 here, so the loop
    // fails GetDC, LoadBitmapA, CreateCompatibleDC and SelectObject in turn.
    int fallible = static_cast<int>(vislayer::fallibleCalls().size());
    for (int index = 1; index <= fallible; ++index) {
        vislayer::clearFaults();
        vislayer::failFallibleCall(index, injected);
        pass();
        EXPECT_EQ(vislayer::liveHandles().total(), before.total()) << "failing call " << index;
    }
}

// ---- Journal ----

TEST_F(LayerTest, TheJournalRecordsTheCallersCallsOnlyWhileOn) {
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    IsWindow(window); // before it is on
    vislayer::setJournal(true);
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(102));
    DeleteObject(bitmap);
    SendMessageA(window, WM_CLOSE, 0, 0); // the default processing's own calls are not listed
    vislayer::setJournal(false);
    IsWindow(window);
    // The window procedure passes WM_CLOSE to DefWindowProcA, which destroys the window; that
    // inner DestroyWindow is absent, while the calls the procedure makes in response are listed.
    // Switching the journal off keeps its entries, which go with clearJournal.
    EXPECT_EQ(vislayer::journal(),
              (std::vector<std::string>{"LoadBitmapA", "DeleteObject", "SendMessageA",
                                        "DefWindowProcA", "PostQuitMessage", "DefWindowProcA"}));
    vislayer::clearJournal();
    EXPECT_TRUE(vislayer::journal().empty());
}

TEST_F(LayerTest, TheMessageJournalRecordsSentDispatchedAndPaintMessagesOnlyWhileOn) {
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    SendMessageA(window, WM_USER, 1, 2); // before it is on
    vislayer::setMessageJournal(true);
    SendMessageA(window, WM_USER + 1, 3, 4);
    // Posting records nothing yet. The message appears when it is dispatched, which is why it
    // follows the three messages that ShowWindow sends.
    PostMessageA(window, WM_USER + 2, 5, 6);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    vislayer::setMessageJournal(false);
    SendMessageA(window, WM_USER + 3, 7, 8);
    // WM_ERASEBKGND's wParam is the paint context, which changes from run to run.
    using Delivery = std::tuple<UINT, WPARAM, LPARAM>;
    std::vector<Delivery> got;
    for (const vislayer::DeliveredMessage& m : vislayer::messageJournal()) {
        EXPECT_EQ(m.window, window);
        got.emplace_back(m.message, m.message == WM_ERASEBKGND ? 0 : m.wParam, m.lParam);
    }
    // WM_PAINT comes after the posted message, as painting waits until the queue is otherwise
    // empty. WM_ERASEBKGND is sent while WM_PAINT is being handled, so it is listed second: an
    // entry is made when delivery begins. The popup has no frame, so WM_SIZE reports the full 8 ×
    // 6.
    EXPECT_EQ(got, (std::vector<Delivery>{{WM_USER + 1, 3, 4},
                                          {WM_SHOWWINDOW, TRUE, 0},
                                          {WM_SIZE, SIZE_RESTORED, MAKELPARAM(8, 6)},
                                          {WM_MOVE, 0, 0},
                                          {WM_USER + 2, 5, 6},
                                          {WM_PAINT, 0, 0},
                                          {WM_ERASEBKGND, 0, 0}}));
    vislayer::clearMessageJournal();
    EXPECT_TRUE(vislayer::messageJournal().empty());
}

// ---- Message boxes ----

TEST_F(LayerTest, MessageBoxesAreRecordedAndAnsweredByThePresenter) {
    HWND owner = create(0, WS_POPUP, 0, 0, 8, 6);
    std::vector<std::string> presented;
    // IDCANCEL is an answer that a box with just an OK button would not give, so it can only have
    // come from this presenter.
    vislayer::setMessageBoxPresenter([&](HWND, const char* text, const char* caption, UINT) {
        presented.push_back(std::string(caption) + "/" + text);
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBoxA(owner, "Error creating window", "blah", MB_OK), IDCANCEL);
    EXPECT_EQ(presented, (std::vector<std::string>{"blah/Error creating window"}));
    std::vector<vislayer::MessageBoxRecord> boxes = vislayer::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].text, "Error creating window");
    EXPECT_EQ(boxes[0].caption, "blah");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
}

// A null owner is accepted. The line is the caption, a colon and the text, with the line break
// inside the text kept and one more added at the end.
TEST_F(LayerTest, WithoutAPresenterABoxGoesToStandardErrorAndIsAnsweredOk) {
    ::testing::internal::CaptureStderr();
    int answer = MessageBoxA(nullptr, "Created By\ntwo lines", "Configuration", MB_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: Created By\ntwo lines\n");
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(vislayer::messageBoxes().size(), 1u);
}

// A destroyed owner differs from a null one: the call returns 0, which is no button's answer, and
// leaves no record.
TEST_F(LayerTest, ABoxOwnedByAnInvalidWindowIsNotShown) {
    HWND gone = create(0, WS_POPUP, 0, 0, 8, 6);
    DestroyWindow(gone);
    EXPECT_EQ(MessageBoxA(gone, "text", "caption", MB_OK), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(vislayer::messageBoxes().empty());
}

} // namespace
