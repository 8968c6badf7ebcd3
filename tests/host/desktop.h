// Desktops for the live view's tests: a private Xvfb (optionally with openbox managing it) and
// a headless weston, each started for one test and ended with it; reading a window's pixels
// back through the X server; keys through XTest; child processes with a deadline.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "program_process.h"

namespace vishost::test {

using Clock = std::chrono::steady_clock;

// Polls `condition` every 20 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A program run with changed environment variables (an empty value removes one); standard
// output and error go to `logPath`, or nowhere when it is empty. It gets SIGTERM should the
// thread that started it end first.
using vis::test::ProgramProcess;

// How the desktop suites start a program: as loggedLaunch does, ended when the test dies, with
// `environment` changing the test's own (an empty value takes the variable out).
vis::test::ProgramLaunch desktopLaunch(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& environment = {},
                                       const std::string& logPath = {});

// Xvfb on a display number it picks itself (-displayfd), no TCP, no authorisation, 24 bits;
// with `windowManager`, openbox runs on it and the constructor waits until it manages.
class XServer {
  public:
    explicit XServer(bool windowManager);
    ~XServer();
    bool ready() const { return display != nullptr; }
    const std::string& name() const { return displayName; } // ":N"
    Display* connection() const { return display; }         // the test's own connection
    // Kills the server at once, as a crash would; the test's own connection is closed first.
    void kill();

  private:
    std::optional<ProgramProcess> server;
    std::optional<ProgramProcess> manager;
    std::string displayName;
    Display* display = nullptr;
};

// A window's pixels as 0x00RRGGBB, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The viewable window titled exactly `title` (WM_NAME or _NET_WM_NAME), or 0.
Window findWindow(Display* display, const std::string& title);
// Waits up to `limit` for that window, or until `runOver` (the run ended first); the window,
// or 0.
Window awaitWindow(Display* display, const std::string& title, const std::atomic<bool>& runOver,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
// Reads the window's contents back from the X server; empty when it is not viewable.
Picture grabWindow(Display* display, Window window);
// Focuses the window, moves the pointer into it and types the key (press and release).
void typeKey(Display* display, Window window, KeySym key);

// A headless weston with the pixman renderer (so screenshots have pixels), with `seat` a seat
// from the fixture module, and the screenshooter open to clients (--debug), on a socket in a
// private runtime folder.
class WestonServer {
  public:
    explicit WestonServer(bool seat);
    ~WestonServer();
    bool ready() const { return listening; }
    const std::string& runtimeFolder() const { return runtime; }
    const std::string& socketName() const { return socket; }
    // Takes a screenshot through weston-screenshooter; empty on failure.
    Picture screenshot();

  private:
    std::string runtime;
    std::string socket = "wayland-vishost";
    std::optional<ProgramProcess> server;
    bool listening = false;
};

// Reads an 8-bit RGB or RGBA PNG; empty when it cannot.
Picture readPng(const std::string& path);

// Sets environment variables for one scope (an empty value removes one), restoring them after.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values);
    ~ScopedEnvironment();

  private:
    std::map<std::string, std::optional<std::string>> saved;
};

} // namespace vishost::test
