#include "display_probe.h"

#include <X11/Xlib.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "x_connection.h"

namespace vishost {

namespace {

enum class X11 { absent, silent, usable };

X11 x11State() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return X11::absent;
    const OpenedDisplay opened = openDisplayWithin(name, displayAnswerLimit);
    if (opened.silent) return X11::silent;
    if (!opened.display) return X11::absent;
    XConnectionWatch quiet(opened.display);
    XCloseDisplay(opened.display);
    return X11::usable;
}

void noteGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
}

void ignoreGlobalRemoved(void*, wl_registry*, uint32_t) {}

enum class Wayland { absent, seatless, usable };

// SDL 2.26 crashes in SDL_Init on a compositor that announces no seat (a headless one, say),
// so a compositor counts only with one.
Wayland waylandState() {
    // Without a runtime folder libwayland has nowhere to look, and says so on standard error.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!(name && name[0] == '/') && !(runtime && *runtime)) return Wayland::absent;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return Wayland::absent;
    bool seat = false;
    static const wl_registry_listener listener = {noteGlobal, ignoreGlobalRemoved};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &seat);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return seat ? Wayland::usable : Wayland::seatless;
}

} // namespace

std::string displayProblem() {
    switch (x11State()) {
    case X11::usable:
        return {};
    case X11::silent:
        // SDL would wait for it for ever, whatever Wayland offers.
        return "the X server at DISPLAY=" + displayName() + " took the connection but did not " +
               "answer within " + std::to_string(displayAnswerLimit.count()) + " s";
    case X11::absent:
        break;
    }
    switch (waylandState()) {
    case Wayland::usable:
        return {};
    case Wayland::seatless:
        return "the Wayland compositor offers no seat (keyboard or pointer) to open a window with";
    case Wayland::absent:
        break;
    }
    return "no display to show the live view on (neither DISPLAY nor WAYLAND_DISPLAY reaches a "
           "server)";
}

} // namespace vishost
