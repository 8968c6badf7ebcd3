// The player's own window: parent and owner of the plug-in's window, and where the plug-in
// posts the keys it is given. Its window procedure acts on them through PlayerControls.
#pragma once

#include <windows.h>

#include <vector>

#include "player_controls.h"

namespace vishost {

class PlayerWindow {
  public:
    // Throws RuntimeFailure when the window cannot be made.
    PlayerWindow();
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    HWND handle() const { return window; }
    // Who acts on keys; null ignores them.
    void setControls(PlayerControls* controls);
    // Every key-down the window received, as virtual keys, in order.
    const std::vector<unsigned>& keysReceived() const { return keys; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window = nullptr;
    PlayerControls* controls = nullptr;
    std::vector<unsigned> keys;
};

} // namespace vishost
