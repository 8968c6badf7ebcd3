/*
 * Runs one plug-in module from init to quit and makes frames of what its window shows. The
 * constructor calls init and finds the window it opened; each renderFrame then hands over a
 * spectrum, calls render, dispatches the waiting messages and reads the client pixels. A quit
 * message or a vanished window shows up in pump, which makes renderFrame return nothing.
 */
#include "plugin_renderer.h"

#include <vislayer.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "errors.h"
#include "stop_signal.h"

namespace vishost {

namespace {

// The new window owned by the player's window that init opened.
HWND findPluginWindow(const std::vector<HWND>& before, HWND player) {
    // A new window owned by the player wins; only when there is none does the second pass take the
    // first new window of whatever owner.
    for (HWND window : vislayer::windows()) {
        if (std::find(before.begin(), before.end(), window) != before.end()) continue;
        if (GetWindow(window, GW_OWNER) == player) return window;
    }
    for (HWND window : vislayer::windows())
        if (std::find(before.begin(), before.end(), window) == before.end()) return window;
    return nullptr;
}

} // namespace

PluginRenderer::PluginRenderer(VisModule& m, HWND player, const std::string& pluginName,
                               int moduleIndex)
    : module(m) {
    // Taken before init, so that windows already open are not mistaken for the plug-in's.
    const std::vector<HWND> before = vislayer::windows();
    if (module.init(&module) != 0) {
        if (stopRequested()) return; // a stop ended its boxes
        throw RuntimeFailure(pluginName + ": module " + std::to_string(moduleIndex) +
                             " failed to start (init returned 1)");
    }
    // Set before the window is looked for: endModule does nothing without it, and a constructor
    // that throws gets no destructor call.
    running = true;
    pluginWindow = findPluginWindow(before, player);
    if (!pluginWindow) {
        endModule(); // init succeeded: quit still runs
        throw RuntimeFailure(pluginName + ": the module opened no window");
    }
}

PluginRenderer::~PluginRenderer() {
    endModule();
}

void PluginRenderer::endModule() {
    if (!running) return;
    // Cleared before quit is called, so endModule from the destructor cannot run quit a second
    // time.
    running = false;
    module.quit(&module);
    // Destroying its window posted a quit message; it must not end a later run.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) DispatchMessageA(&message);
}

FrameSize PluginRenderer::clientSize() const {
    RECT client{};
    if (!GetClientRect(pluginWindow, &client)) return {};
    return {static_cast<int>(client.right - client.left),
            static_cast<int>(client.bottom - client.top)};
}

bool PluginRenderer::resizable() const {
    return (static_cast<DWORD>(GetWindowLongA(pluginWindow, GWL_STYLE)) & WS_THICKFRAME) != 0;
}

bool PluginRenderer::resizeClient(FrameSize size) {
    if (!resizable()) return false;
    if (clientSize() == size) return true;
    RECT outer{};
    if (!GetWindowRect(pluginWindow, &outer)) return false;
    // The frame around the client area keeps its thickness: the outer size grows by as much
    // as the client area must.
    const FrameSize now = clientSize();
    // For example, an outer width of 300 around a client width of 280, asked for 400, gives 300 +
    // 400 - 280 = 420: the 20 of frame stay.
    const int width = static_cast<int>(outer.right - outer.left) + size.width - now.width;
    const int height = static_cast<int>(outer.bottom - outer.top) + size.height - now.height;
    if (!SetWindowPos(pluginWindow, nullptr, 0, 0, width, height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return false;
    pump(); // the repaint the resize asked for
    // Measured again, since a window can adjust the size it is given while it handles the
    // messages.
    return clientSize() == size;
}

std::optional<FrameView> PluginRenderer::renderFrame(const SpectrumFrame& spectrum) {
    // The copy fills the module's whole array, so a spectrum of another size must stop the build.
    static_assert(sizeof module.spectrumData == sizeof(SpectrumFrame));
    std::memcpy(module.spectrumData, spectrum, sizeof module.spectrumData);
    module.render(&module);
    if (!pump()) return std::nullopt;
    vislayer::PixelView view;
    if (!vislayer::clientPixels(pluginWindow, view)) return std::nullopt;
    return FrameView{view.width, view.height, view.pixels};
}

bool PluginRenderer::pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The flag is never cleared, so pump stays false from here on, though the rest of the
            // queue is still dispatched.
            quitSeen = true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return !quitSeen && IsWindow(pluginWindow);
}

} // namespace vishost
