// The table of live windows and the hooks that follow them.
#include "window_table.h"

#include "handle_table.h"
#include "layer_state.h"

#include <algorithm>

namespace layer {
namespace {

constexpr std::uintptr_t windowTag = 1;

// A single instance holds the windows and both hook lists. table() makes it on first use, so a
// static initialiser in another file can already add hooks.
struct WindowTable {
    HandleTable<WindowState> windows{windowTag};
    std::uint64_t nextSequence = 1;
    std::vector<WindowHook> sizeHooks;
    std::vector<WindowHook> destroyHooks;
};

WindowTable& table() {
    static WindowTable instance;
    return instance;
}

} // namespace

WindowState* findWindow(HWND window) {
    return table().windows.find(reinterpret_cast<std::uintptr_t>(window));
}

WindowState* windowOrError(HWND window) {
    WindowState* state = findWindow(window);
    if (!state) setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return state;
}

std::vector<HWND> windowsInOrder() {
    // The order in which forEach visits is not relied on: the records are sorted by sequence, and
    // addWindow gives each window its own number.
    std::vector<const WindowState*> live;
    table().windows.forEach([&](const WindowState& w) { live.push_back(&w); });
    std::sort(live.begin(), live.end(),
              [](const WindowState* a, const WindowState* b) { return a->sequence < b->sequence; });
    std::vector<HWND> handles;
    for (const WindowState* w : live) handles.push_back(w->handle);
    return handles;
}

HWND addWindow(std::unique_ptr<WindowState> window) {
    WindowTable& t = table();
    // The raw pointer is taken before the move empties window, and is used again only when insert
    // gave a non-zero handle. A failed insert still uses up its number; the gap is harmless, since
    // only the order counts.
    WindowState* raw = window.get();
    raw->sequence = t.nextSequence++;
    std::uintptr_t value = t.windows.insert(std::move(window));
    if (!value) return nullptr;
    return raw->handle = reinterpret_cast<HWND>(value);
}

void removeWindow(HWND window) {
    table().windows.erase(reinterpret_cast<std::uintptr_t>(window));
}

void addClientSizeHook(WindowHook hook) {
    table().sizeHooks.push_back(hook);
}

void addDestroyHook(WindowHook hook) {
    table().destroyHooks.push_back(hook);
}

void runClientSizeHooks(WindowState& window) {
    // Hooks run in the order they were added. A hook must not add another to this list: push_back
    // could invalidate the loop's iterators.
    for (WindowHook hook : table().sizeHooks) hook(window);
}

void runDestroyHooks(WindowState& window) {
    for (WindowHook hook : table().destroyHooks) hook(window);
}

} // namespace layer
