// A window class whose procedure records every message it gets, for the window suites. Windows
// names only: the suites that use it also run against the real API.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace recorder {

struct Message {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    RECT windowRect; // for WM_SIZE: what GetWindowRect said inside the handler
};

struct Extent {
    long width;
    long height;
    bool operator==(const Extent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Extent& e) {
    return out << e.width << " x " << e.height;
}

// What the procedure does besides recording.
struct Behaviour {
    LRESULT createResult = 0;  // WM_CREATE's answer (-1 makes creation fail)
    bool quitOnDestroy = true; // WM_DESTROY posts the quit message, as the plug-ins do
    bool paintOnPaint = true;  // WM_PAINT: BeginPaint / EndPaint
    bool eraseHandled = false; // WM_ERASEBKGND: answer 1 instead of 0
};

inline std::vector<Message>& log() {
    static std::vector<Message> messages;
    return messages;
}

inline Behaviour& behaviour() {
    static Behaviour value;
    return value;
}

inline LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Message entry{window, message, wParam, lParam, {}};
    if (message == WM_SIZE) GetWindowRect(window, &entry.windowRect);
    log().push_back(entry);
    switch (message) {
    case WM_CREATE:
        return behaviour().createResult;
    case WM_DESTROY:
        if (behaviour().quitOnDestroy) PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        if (!behaviour().paintOnPaint) return 0;
        {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
        }
        return 0;
    case WM_ERASEBKGND:
        return behaviour().eraseHandled ? 1 : 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The recorded messages among `wanted`, in order: real Windows sends many more, and these are
// the ones our plug-ins act on.
inline std::vector<UINT> filtered(std::initializer_list<UINT> wanted, HWND window = nullptr) {
    std::vector<UINT> result;
    for (const Message& m : log())
        if ((!window || m.window == window) &&
            std::find(wanted.begin(), wanted.end(), m.message) != wanted.end())
            result.push_back(m.message);
    return result;
}

inline const Message* last(UINT message) {
    for (auto it = log().rbegin(); it != log().rend(); ++it)
        if (it->message == message) return &*it;
    return nullptr;
}

// Registers the recording class for the test and removes every window and the class after it,
// draining the thread's queue so no quit request leaks into the next test.
class RecordingTest : public virtual ::testing::Test {
  protected:
    static constexpr const char* className = "RecorderClass";

    void SetUp() override {
        log().clear();
        behaviour() = {};
        instance = GetModuleHandleA(nullptr);
        ASSERT_NE(registerClass(0), 0) << "error " << GetLastError();
    }

    void TearDown() override {
        for (HWND window : created)
            if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassA(className, instance);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    ATOM registerClass(UINT style, const char* name = className) {
        WNDCLASSA wc{};
        wc.style = style;
        wc.lpfnWndProc = procedure;
        wc.hInstance = instance;
        wc.lpszClassName = name;
        return RegisterClassA(&wc);
    }

    // Re-registers the class with another class style (before any window exists).
    void restyleClass(UINT style) {
        ASSERT_TRUE(UnregisterClassA(className, instance));
        ASSERT_NE(registerClass(style), 0);
    }

    HWND create(DWORD exStyle, DWORD style, int x, int y, int width, int height,
                HWND owner = nullptr) {
        HWND window = CreateWindowExA(exStyle, className, "Recorded", style, x, y, width, height,
                                      owner, nullptr, instance, nullptr);
        if (window) created.push_back(window);
        return window;
    }

    static Extent clientSize(HWND window) {
        RECT r{};
        EXPECT_TRUE(GetClientRect(window, &r));
        return {r.right - r.left, r.bottom - r.top};
    }

    static Extent outerSize(HWND window) {
        RECT r{};
        EXPECT_TRUE(GetWindowRect(window, &r));
        return {r.right - r.left, r.bottom - r.top};
    }

    HINSTANCE instance = nullptr;
    std::vector<HWND> created;
};

} // namespace recorder
