// Whether the live view has a display to open its window on.
#pragma once

namespace vishost {

// True when an X server answers at DISPLAY, or a Wayland compositor listens where
// WAYLAND_DISPLAY (default "wayland-0", under XDG_RUNTIME_DIR) names its socket.
bool displayReachable();

} // namespace vishost
