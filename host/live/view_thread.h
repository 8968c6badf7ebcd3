// The live view's window: SDL's window, renderer and events on a thread of their own. With the
// X11 driver SDL draws the window's surface by shared memory; with Wayland it draws it with GL
// through EGL, and that context is current on the view's thread only, never on the plug-in's.
// Under X its connection is watched: the server going away, the window's client killed or the
// window destroyed end the view, and the run then ends through the plug-in's thread. Every
// public call is made on the plug-in's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "render/frame_sink.h"
#include "sinks/frame_scaler.h"

namespace vishost {

// The longest the plug-in's thread waits before it looks at the stop flag again.
constexpr int longestWaitMs = 100;

// What the view's thread passes to the plug-in's thread.
struct InputEvent {
    enum class Kind { key, close, resize } kind = Kind::key;
    bool down = false;
    unsigned virtualKey = 0;
    FrameSize size{}; // resize: the picture's new size in the window
};

class ViewThread {
  public:
    // Starts the thread, which opens the window: `zoom` times the first picture's size (unless
    // setWindowSize says otherwise), a smaller picture enlarged as `scale` says.
    ViewThread(std::string title, int zoom, ScaleMode scale);
    // end() first; a view whose end() failed must be left alive.
    ~ViewThread();
    ViewThread(const ViewThread&) = delete;
    ViewThread& operator=(const ViewThread&) = delete;

    enum class Opening { shown, failed, stopped };

    // Waits until the window shows (failure() says why it did not), or a stop.
    Opening waitUntilShown(const std::atomic<bool>& stop);
    std::string failure();
    // Why the display was lost while the view ran, or empty. A view thread that stopped
    // answering counts as lost.
    std::string lost();
    // Ends the thread; false when it did not end within the bound (stuck inside SDL): it is
    // then left running, and this object and SDL with it.
    bool end();
    // Whether SDL's video may be shut down: not once its connection broke (SDL would close
    // its second connection there, and Xlib end the process on it).
    bool sdlReleasable();

    // Hands a frame over to be shown now, or from `due` on.
    void show(const FrameView& view,
              std::optional<std::chrono::steady_clock::time_point> due = std::nullopt);
    // The window's size for the first picture (instead of the picture's size times the zoom).
    void setWindowSize(FrameSize size);
    void toggleFullScreen();
    // Leaves full screen if it was asked for; false when it was not.
    bool leaveFullScreen();
    // The input that arrived, waiting up to `ms` for some (or for the display's loss).
    std::deque<InputEvent> takeInput(int ms);

  private:
    struct Shared;   // what both threads read and write, under one mutex
    class SdlWindow; // SDL's objects, used on the view's thread alone

    void run();
    void loop();

    std::unique_ptr<Shared> shared;
    std::unique_ptr<SdlWindow> sdl;
    std::thread thread;
};

} // namespace vishost
