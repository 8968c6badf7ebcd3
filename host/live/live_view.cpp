#include "live_view.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "analysis/spectrum.h"
#include "errors.h"
#include "live_clock.h"
#include "view_thread.h"

namespace vishost {

namespace {

// How often the plug-in's thread looks again for sound the decoder has not yet reached.
constexpr int soundWaitMs = 10;

} // namespace

struct LiveView::State {
    LiveSettings settings;
    LiveHooks hooks;
    const std::atomic<bool>& stop;
    // The sound device opens first, paused: SDL announces devices as events, and once its video
    // runs it passes each event from another thread on through an X connection of its own,
    // which Xlib would end the process on, on this thread, were the server gone.
    LiveClock clock;
    std::unique_ptr<ViewThread> view;

    std::int64_t rate;          // the clock's
    std::int64_t framesEnd = 0; // the sample where the run's last frame ends
    std::int64_t avOffset = 0;  // --av-offset in samples: the picture shows what was heard then
    bool stopRequested = false;
    bool sdlHeld = false;            // SDL is not to be shut down (see endView)
    std::int64_t nextSongAfter = -1; // a jump to the song after this sample, once it is decoded
    int furtherNextSongs = 0;        // n typed again meanwhile: songs to skip after that one
    std::int64_t nextFrame = 0;

    State(const LiveSettings& s, LiveHooks h, const std::atomic<bool>& st)
        : settings(s), hooks(std::move(h)), stop(st), clock(s.sound), rate(clock.rate()) {}

    // Where the run ends: its last frame, or the end of the sound once that is known.
    std::int64_t endSample() const {
        const std::int64_t length = settings.sound ? settings.sound->length() : -1;
        return length >= 0 ? std::min(length, framesEnd) : framesEnd;
    }

    void setPosition(std::int64_t sample) {
        sample = std::clamp<std::int64_t>(sample, settings.sound ? settings.sound->earliest() : 0,
                                          endSample());
        clock.moveTo(sample);
        nextFrame = frameAtSample(sample - avOffset, rate, settings.fps);
    }

    // A next song asked for: to its start once the decoder has reached it.
    void takePendingNextSong() {
        if (nextSongAfter < 0) return;
        const auto songStart = settings.sound->nextSongStart(nextSongAfter);
        if (!songStart) return;
        setPosition(*songStart);
        nextSongAfter = furtherNextSongs > 0 ? *songStart : -1;
        furtherNextSongs = std::max(furtherNextSongs - 1, 0);
    }

    // Hands what arrived in the window (waiting up to `ms`) to the plug-in; false when the
    // run must end.
    bool handleInput(int ms) {
        if (!view->lost().empty()) return false;
        for (const InputEvent& event : view->takeInput(ms)) {
            if (event.kind == InputEvent::Kind::close) {
                hooks.close();
                if (!hooks.pump()) return false;
                continue;
            }
            if (event.kind == InputEvent::Kind::resize) {
                if (hooks.resize) hooks.resize(event.size);
                if (!hooks.pump()) return false;
                continue;
            }
            hooks.key(event.down, event.virtualKey);
            if (!hooks.pump() || stopRequested) return false;
        }
        return !view || view->lost().empty();
    }

    // Ends the view thread; one stuck inside SDL is left, and SDL with it, to the process's end.
    void endView() {
        if (!view) return;
        if (!view->end()) {
            (void)view.release();
            sdlHeld = true;
            return;
        }
        if (!view->sdlReleasable()) sdlHeld = true;
        view.reset();
    }
};

LiveView::LiveView(const LiveSettings& settings, LiveHooks hooks, const std::atomic<bool>& stop)
    : state(std::make_unique<State>(settings, std::move(hooks), stop)) {
    State& s = *state;
    // The cause of "Error creating gl context" under X: SDL's software renderer asked for a
    // window surface, SDL made that surface a texture of its GL renderer and left that GLX
    // context current on the calling thread, the plug-in's; libglvnd then refuses the layer's
    // eglMakeCurrent there (EGL_BAD_ACCESS: another GL binding owns the thread). SDL's window
    // therefore lives on a thread of its own, and under X it uses no GL at all.
    // The sound device has opened first (State's clock).
    s.view = std::make_unique<ViewThread>(settings.title, settings.zoom, settings.scale);
    const ViewThread::Opening opening = s.view->waitUntilShown(stop);
    if (opening != ViewThread::Opening::shown) {
        const std::string failure = s.view->failure();
        s.endView();
        if (s.clock.close() && !s.sdlHeld) SDL_Quit();
        s.sdlHeld = true; // done
        if (opening == ViewThread::Opening::failed) throw RuntimeFailure(failure);
        return; // a stop: the caller sees it
    }
    s.framesEnd = frameStartSample(settings.frames, s.rate, settings.fps);
    s.avOffset = static_cast<std::int64_t>(settings.avOffsetMs) * s.rate / 1000;
    s.clock.start();
}

LiveView::~LiveView() {
    State& s = *state;
    // The view first: SDL's subsystems start and end on one thread at a time.
    s.endView();
    if (!s.clock.close()) return;
    if (!s.sdlHeld) SDL_Quit();
}

std::optional<FrameTick> LiveView::next() {
    State& s = *state;
    const std::int64_t latency = static_cast<std::int64_t>(s.settings.latencyMs) * s.rate / 1000;
    int waitMs = 0;
    for (;;) {
        if (s.stop.load() || s.stopRequested) return std::nullopt;
        if (!s.handleInput(waitMs)) return std::nullopt;
        if (s.stop.load() || s.stopRequested) return std::nullopt;
        if (!s.hooks.pump()) return std::nullopt;
        s.takePendingNextSong();
        // Nothing moves while paused: wait for the user.
        waitMs = longestWaitMs;
        if (s.clock.paused()) continue;
        const std::int64_t heard = s.clock.heard();
        if (s.settings.sound) s.settings.sound->play(heard);
        // What the picture shows now: the sound heard --av-offset before (after, when negative).
        const std::int64_t shown = std::max<std::int64_t>(heard - s.avOffset, 0);
        const std::int64_t end = s.endSample();
        const bool picturesDone = shown >= end || s.nextFrame >= s.settings.frames;
        // The run ends once both the pictures and the sound are through.
        if (picturesDone && heard >= end) return std::nullopt;
        std::int64_t wait = end - heard;
        if (!picturesDone) {
            const std::int64_t due = frameAtSample(shown, s.rate, s.settings.fps);
            // The frame's analysis needs its sound decoded: until then (a silent FIFO) the
            // view goes on taking keys and close.
            if (due >= s.nextFrame && s.settings.sound &&
                !s.settings.sound->holds(shown + latency + fftSizeFor(s.rate) / 2)) {
                waitMs = soundWaitMs;
                continue;
            }
            if (due >= s.nextFrame) {
                s.nextFrame = due + 1;
                return FrameTick{due, shown + latency};
            }
            wait = frameStartSample(s.nextFrame, s.rate, s.settings.fps) - shown;
        }
        waitMs = static_cast<int>(std::clamp<std::int64_t>(wait * 1000 / s.rate, 1, longestWaitMs));
    }
}

bool LiveView::handleEvents() {
    State& s = *state;
    if (s.stop.load() || s.stopRequested || !s.handleInput(0)) return false;
    return !s.stop.load() && !s.stopRequested && s.hooks.pump();
}

void LiveView::frame(const FrameView& view) {
    const LiveSettings& settings = state->settings;
    if (!settings.clockElsewhere || settings.avOffsetMs <= 0) {
        state->view->show(view);
        return;
    }
    // The capture's frames come as its sound arrives: they are held back for the offset.
    state->view->show(view, std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(settings.avOffsetMs));
}

void LiveView::setWindowSize(FrameSize size) {
    if (state->view) state->view->setWindowSize(size);
}

std::string LiveView::displayLost() const {
    return state->view ? state->view->lost() : std::string();
}

void LiveView::finish() {}

void LiveView::togglePause() {
    State& s = *state;
    if (const auto goOnFrom = s.clock.togglePause()) s.setPosition(*goOnFrom);
}

void LiveView::seekSeconds(int seconds) {
    State& s = *state;
    s.setPosition(s.clock.heard() + seconds * s.rate);
}

void LiveView::nextSong() {
    State& s = *state;
    if (!s.settings.sound) return;
    if (s.nextSongAfter < 0)
        s.nextSongAfter = s.clock.heard();
    else
        ++s.furtherNextSongs;
}

void LiveView::previousSong() {
    State& s = *state;
    if (!s.settings.sound) return;
    if (s.nextSongAfter >= 0) {
        s.nextSongAfter = -1;
        s.furtherNextSongs = 0;
        s.settings.sound->cancelNextSong();
    }
    // As players do: within a song's first seconds, to the one before.
    constexpr std::int64_t restartSeconds = 3;
    const std::int64_t heard = s.clock.heard();
    std::int64_t songStart = s.settings.sound->songStartAtOrBefore(heard);
    if (heard - songStart < restartSeconds * s.rate && songStart > 0)
        songStart = s.settings.sound->songStartAtOrBefore(songStart - 1);
    s.setPosition(songStart);
}

void LiveView::requestStop() {
    state->stopRequested = true;
}

void LiveView::toggleFullScreen() {
    state->view->toggleFullScreen();
}

bool LiveView::leaveFullScreen() {
    return state->view->leaveFullScreen();
}

} // namespace vishost
