// Xlib ends the whole process (exit(1)) when an X connection breaks, on whichever thread
// noticed, and by default also when the server refuses a request. Here a connection of ours
// that breaks only has its calls return, and whoever watches it is told, so that the run ends
// through its own thread: the plug-in's quit on that thread, the outputs kept or removed.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

namespace vishost {

// How long the live view waits for an X server to answer, and for its window to be shown.
constexpr std::chrono::seconds displayAnswerLimit{5};

enum class XLoss {
    connection, // the server went away, or killed our client (xkill)
    window,     // another client destroyed the watched window
};

// While it lives, `display` breaking (or the server reporting `window` gone) calls `lost` once,
// on the thread that noticed, from inside an Xlib call: it must neither block nor call Xlib.
// Calls on a broken connection return (with nothing done) instead of ending the process.
class XConnectionWatch {
  public:
    explicit XConnectionWatch(Display* display, std::function<void(XLoss)> lost = {});
    ~XConnectionWatch();
    XConnectionWatch(const XConnectionWatch&) = delete;
    XConnectionWatch& operator=(const XConnectionWatch&) = delete;

    void watchWindow(Window window);

  private:
    Display* display;
};

// Installs the process-wide handlers, once: a refused request is ignored (on a watched
// connection it may tell of the window's loss), a broken watched connection ends its calls.
// Other connections that break keep Xlib's ending, except on a thread that called parkOnLoss.
void installXErrorHandlers();

// On this thread, a connection that breaks while nobody watches it (one a library opened for
// itself) calls `lost` and then holds the thread for good, instead of ending the process; the
// thread's owner gives up on it. Empty: Xlib's default again.
void parkOnLoss(std::function<void()> lost);

struct OpenedDisplay {
    Display* display = nullptr; // null: no server there, or it did not answer
    bool silent = false;        // a server took the connection and never answered
};

// XOpenDisplay (null: $DISPLAY) on a thread of its own, waiting at most `limit` for the
// server's answer; a connection that is never answered is left to that thread.
OpenedDisplay openDisplayWithin(const char* name, std::chrono::milliseconds limit);

// The display's name as the user gave it: $DISPLAY, or "(unset)".
std::string displayName();

} // namespace vishost
