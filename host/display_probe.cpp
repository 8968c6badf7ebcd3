#include "display_probe.h"

#include <X11/Xlib.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace vishost {

namespace {

bool x11Reachable() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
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
    if (x11Reachable()) return {};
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
