// The plug-ins' message boxes on the desktop. Drawn with Xlib on a connection of their own, so
// that the wait for the user is a poll() that a stop also ends: SDL's boxes wait in waitpid()
// and outlast SIGINT and SIGTERM.
#pragma once

namespace vishost {

enum class BoxOutcome {
    answered,  // OK, Return, Space, Escape or the close button
    stopped,   // SIGINT or SIGTERM came first
    noDisplay, // no X server to show it on
};

// Shows `text` (lines split at '\n') titled `caption` with one OK button and waits for the
// answer or a stop.
BoxOutcome showMessageBox(const char* caption, const char* text);

} // namespace vishost
