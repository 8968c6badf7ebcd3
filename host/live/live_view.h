// The live view: the plug-in's window shown in an SDL window at a size of the user's, the sound
// played by SDL, and frames paced by the audio clock. Keys and the close button are handed
// to the plug-in through the hooks; the player's window acts on the keys it gets back.
// SDL's window lives on a thread of its own; every call here and every hook runs on the
// plug-in's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "analysis/frame_pacer.h"
#include "render/frame_sink.h"
#include "render/player_controls.h"
#include "sinks/frame_scaler.h"
#include "sources/streamed_sound.h"

namespace vishost {

struct LiveHooks {
    std::function<void(bool down, unsigned virtualKey)> key; // to the plug-in's window
    std::function<void()> close;                             // its close button
    std::function<bool()> pump; // dispatches the thread's messages; false once it has quit
    // The picture's size in the view changed (a resize, full screen); a resizable plug-in
    // window follows it.
    std::function<void(FrameSize size)> resize;
};

struct LiveSettings {
    StreamedSound* sound = nullptr; // the sound to play, or null: a silent clock
    std::int64_t frames = 0;        // at most this many frames
    FrameRate fps;
    int latencyMs = 0; // render sees the sound heard this much later
    // The picture this much later than its sound (earlier when negative), for outputs whose
    // delay the sound server does not know (Bluetooth).
    int avOffsetMs = 0;
    // Another clock drives the frames (a capture): a positive offset holds each picture back.
    bool clockElsewhere = false;
    int zoom = 2;
    ScaleMode scale = ScaleMode::crisp; // how a picture smaller than the window is enlarged
    std::string title = "vishost";
};

class LiveView final : public FramePacer, public FrameSink, public PlayerControls {
  public:
    // Throws RuntimeFailure when SDL cannot open a window, or the display does not answer or
    // show it within displayAnswerLimit each. Returns early on a stop.
    LiveView(const LiveSettings& settings, LiveHooks hooks, const std::atomic<bool>& stop);
    ~LiveView() override;

    std::optional<FrameTick> next() override;
    // Hands what the user did in the window to the plug-in, without waiting, where another
    // clock drives the frames (a capture); false once the run must end.
    bool handleEvents();
    void frame(const FrameView& view) override;
    void finish() override;
    // The window's size when the first frame shows (default: the frame's size times the zoom).
    void setWindowSize(FrameSize size);

    void togglePause() override;
    void seekSeconds(int seconds) override;
    // To the next song's start; after the last song, the end of the run.
    void nextSong() override;
    // To the start of the song, or of the one before within its first seconds.
    void previousSong() override;
    void requestStop() override;
    void toggleFullScreen() override;
    bool leaveFullScreen() override;

    // Why the display was lost (the X server gone, the window destroyed or killed, the display
    // no longer answering), once next() or handleEvents() ended the run for it; else empty.
    std::string displayLost() const;

  private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace vishost
