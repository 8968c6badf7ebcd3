// The live view: the plug-in's window shown at an integer zoom in an SDL window, the sound
// played by SDL, and frames paced by the audio clock. Keys and the close button are handed
// to the plug-in through the hooks; the player's window acts on the keys it gets back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "audio_file.h"
#include "frame_pacer.h"
#include "player_controls.h"
#include "sinks/frame_sink.h"

namespace vishost {

struct LiveHooks {
    std::function<void(bool down, unsigned virtualKey)> key; // to the plug-in's window
    std::function<void()> close;                             // its close button
    std::function<bool()> pump; // dispatches the thread's messages; false once it has quit
};

struct LiveSettings {
    const StereoAudio* audio = nullptr; // the sound to play, or null: a silent clock
    std::int64_t frames = 0;            // how many frames the run has
    FrameRate fps;
    int latencyMs = 0; // render sees the sound heard this much later
    int zoom = 2;
    std::string title = "vishost";
};

class LiveView final : public FramePacer, public FrameSink, public PlayerControls {
  public:
    // Throws RuntimeFailure when SDL has no display to open a window on.
    LiveView(const LiveSettings& settings, LiveHooks hooks, const std::atomic<bool>& stop);
    ~LiveView() override;

    std::optional<FrameTick> next() override;
    void frame(const FrameView& view) override;
    void finish() override;

    void togglePause() override;
    void seekSeconds(int seconds) override;
    void requestStop() override;
    void toggleFullScreen() override;

    // A modal dialog for the plug-in's message boxes.
    void showMessage(const char* caption, const char* text);

  private:
    struct State;
    std::unique_ptr<State> state;
};

// Shows a dialog without a live view (for --config); false when there is no display.
bool showDialog(const char* caption, const char* text);

} // namespace vishost
