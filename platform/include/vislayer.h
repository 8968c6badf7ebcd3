// The layer's own interface for the host and the tests: what the player's side and a test
// harness need beyond the Windows API. It does not exist on Windows; plug-ins never use it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace vislayer {

// ---- Windows and their pixels ----

// Every window that exists, in creation order.
std::vector<HWND> windows();

// A window's client pixels: width × height values 0x00RRGGBB, rows top-down, no padding.
// Returns false (and leaves the outputs alone) for an invalid window.
struct PixelView {
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;
};
bool clientPixels(HWND window, PixelView& view);

// Input as the user gives it: a key press or release sent to the window's procedure
// (WM_KEYDOWN / WM_KEYUP with the virtual key and a matching lParam), or the close button
// (WM_CLOSE).
void deliverKey(HWND window, bool down, WPARAM virtualKey);
void deliverClose(HWND window);

// ---- Frame metrics (GetSystemMetrics), settable so tests can prove client sizes ----

void setMetric(int index, int value);
void resetMetrics();

// ---- Message boxes ----

struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};
// Called for every MessageBoxA; its result is the box's answer. Without one, the box is
// written to standard error as "caption: text" and answered IDOK.
using MessageBoxPresenter =
    std::function<int(HWND owner, const char* text, const char* caption, UINT type)>;
void setMessageBoxPresenter(MessageBoxPresenter presenter);
// Every box shown since the last clear, in order.
std::vector<MessageBoxRecord> messageBoxes();
void clearMessageBoxes();

// ---- Call journal ----

// When on, every API call made through the layer is recorded by its function name, in order.
void setJournal(bool on);
std::vector<std::string> journal();
void clearJournal();

// ---- Message journal ----

// When on, every message the layer hands to a window procedure (sent, dispatched or painted)
// is recorded in order, with its parameters as the procedure got them.
struct DeliveredMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const DeliveredMessage&) const = default;
};
void setMessageJournal(bool on);
std::vector<DeliveredMessage> messageJournal();
void clearMessageJournal();

// ---- Fault injection ----

// Makes the `occurrence`-th call (counted from now, 1 = the next) of the named function fail
// with the given last error; when sticky, every later call of it fails as well.
void failCall(const std::string& function, DWORD error, int occurrence = 1, bool sticky = false);
// The same by position among all fallible calls, counted from now (1 = the next one).
void failFallibleCall(int index, DWORD error, bool sticky = false);
// The fallible calls made since the last clearFaults (or the start of the process), by name;
// the first 65,536 of them, so that a long run does not grow by a name per call.
std::vector<std::string> fallibleCalls();
void clearFaults();

// ---- Live handles ----

struct LiveHandles {
    int windows = 0;
    int classes = 0;
    int deviceContexts = 0; // window and memory contexts not yet released or deleted
    int bitmaps = 0;
    int glContexts = 0;
    int libraries = 0;
    int total() const {
        return windows + classes + deviceContexts + bitmaps + glContexts + libraries;
    }
};
LiveHandles liveHandles();

// ---- The plug-ins' clock ----

// Fixes the seconds since 1970 that time() returns to the plug-ins (their C runtime, which
// seeds rand from it); nullopt: the real clock. Clears what pluginClockRead reports.
void setPluginClock(std::optional<std::int64_t> seconds);
// What time() last returned to a plug-in since the last setPluginClock; nullopt: no call.
std::optional<std::int64_t> pluginClockRead();
// For the plug-ins' C runtime: the seconds time() returns now, noted for pluginClockRead.
std::int64_t readPluginClock();

} // namespace vislayer
#pragma GCC visibility pop
