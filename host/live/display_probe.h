// Whether the live view has a display to open its window on.
#pragma once

#include <string>

namespace vishost {

// Empty when an X server answers at DISPLAY (within displayAnswerLimit), or a Wayland compositor
// with a seat listens where WAYLAND_DISPLAY (default "wayland-0", under XDG_RUNTIME_DIR) names its
// socket; otherwise what is missing, in a few words.
std::string displayProblem();

} // namespace vishost
