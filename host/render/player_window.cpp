/*
 * Keeps a hidden window to which the plug-in can hand keys, records each key press and turns the
 * known ones into calls on the PlayerControls. Without controls, keys are still recorded but do
 * nothing.
 */
#include "player_window.h"

#include "errors.h"

namespace vishost {

namespace {

constexpr const char* className = "VisHostPlayer";

} // namespace

PlayerWindow::PlayerWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &PlayerWindow::procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    // The class name can be registered once per process, so a second PlayerWindow alive at the
    // same time makes this throw.
    if (!RegisterClassA(&windowClass))
        throw RuntimeFailure("cannot register the player's window class (error " +
                             std::to_string(GetLastError()) + ")");
    // Never shown: on the player's side only its handle and its queue matter.
    window = CreateWindowExA(0, className, "vishost", WS_OVERLAPPED, 0, 0, 320, 240, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        // Read first, because UnregisterClassA may overwrite the error.
        const DWORD error = GetLastError();
        UnregisterClassA(className, windowClass.hInstance);
        throw RuntimeFailure("cannot create the player's window (error " + std::to_string(error) +
                             ")");
    }
    SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG>(this));
}

PlayerWindow::~PlayerWindow() {
    // The window goes first: a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClassA(className, GetModuleHandleA(nullptr));
}

void PlayerWindow::setControls(PlayerControls* c) {
    // Not owned; null switches the actions off.
    controls = c;
}

LRESULT CALLBACK PlayerWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PlayerWindow*>(GetWindowLongA(window, GWL_USERDATA));
    // Messages sent during creation arrive before the object is stored, so self is still null for
    // them.
    if (!self || (message != WM_KEYDOWN && message != WM_KEYUP))
        return DefWindowProcA(window, message, wParam, lParam);
    // Only the press acts. A held key repeats WM_KEYDOWN, so holding Right seeks 5 s with each
    // repeat.
    if (message == WM_KEYUP) return 0;
    self->keys.push_back(static_cast<unsigned>(wParam));
    if (!self->controls) return 0;
    switch (wParam) {
    case VK_SPACE:
        self->controls->togglePause();
        break;
    case VK_LEFT:
        self->controls->seekSeconds(-5);
        break;
    case VK_RIGHT:
        self->controls->seekSeconds(5);
        break;
    // Letter key codes equal the capital letters, so this matches with or without Shift.
    case 'N':
        self->controls->nextSong();
        break;
    case 'P':
        self->controls->previousSong();
        break;
    case 'Q':
        self->controls->requestStop();
        break;
    case VK_ESCAPE: // out of full screen first, as players do; in a window it quits
        if (!self->controls->leaveFullScreen()) self->controls->requestStop();
        break;
    case 'F':
        self->controls->toggleFullScreen();
        break;
    default:
        break;
    }
    return 0;
}

} // namespace vishost
