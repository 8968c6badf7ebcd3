// The crossing into the plug-in: its module started in the player's window, fed one spectrum
// a frame on the thread that called init, its window's pixels read back after each render,
// and quit called when the run ends, whatever ends it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frame_driver.h"
#include "frame_sink.h"
#include "vis_contract.h"

namespace vishost {

class PluginRenderer final : public FrameRenderer {
  public:
    // Calls the module's init. Throws RuntimeFailure when it fails or opens no window; returns
    // with started() false when a stop ended it (its boxes).
    PluginRenderer(VisModule& module, HWND player, const std::string& pluginName, int moduleIndex);
    // Calls quit once init succeeded, and drops the quit message its window posted.
    ~PluginRenderer() override;
    PluginRenderer(const PluginRenderer&) = delete;
    PluginRenderer& operator=(const PluginRenderer&) = delete;

    bool started() const { return running; }
    HWND window() const { return pluginWindow; }

    // The size of the window's client area: the frames' size.
    FrameSize clientSize() const;
    // Whether the user could resize the window (it has a sizing frame).
    bool resizable() const;
    // Resizes a resizable window, as the user's drag of its frame would, so that its client
    // area is `size`: the plug-in answers the size message and draws at that size from the
    // next frame. False when the window cannot be resized or did not take the size.
    bool resizeClient(FrameSize size);

    std::optional<FrameView> renderFrame(const SpectrumFrame& spectrum) override;
    // Dispatches every waiting message; false once the quit message came (the plug-in's
    // window was destroyed) or the window is gone.
    bool pump();

  private:
    void endModule();

    VisModule& module;
    HWND pluginWindow = nullptr;
    bool running = false;
    bool quitSeen = false;
};

} // namespace vishost
