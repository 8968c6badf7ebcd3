// What the player does with the keys a plug-in hands back to it.
#pragma once

namespace vishost {

class PlayerControls {
  public:
    virtual ~PlayerControls() = default;
    virtual void togglePause() = 0;
    virtual void seekSeconds(int seconds) = 0;
    virtual void nextSong() = 0;
    virtual void previousSong() = 0;
    virtual void requestStop() = 0;
    virtual void toggleFullScreen() = 0;
    // Leaves full screen; false when the view was not in it.
    virtual bool leaveFullScreen() = 0;
};

} // namespace vishost
