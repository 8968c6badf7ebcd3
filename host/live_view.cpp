#include "live_view.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace vishost {

namespace {

// The virtual-key numbers of the player's platform for the SDL keys handed on; 0: not handed.
unsigned virtualKeyOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<unsigned>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<unsigned>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70u + static_cast<unsigned>(key - SDLK_F1);
    switch (key) {
    case SDLK_BACKSPACE:
        return 0x08;
    case SDLK_TAB:
        return 0x09;
    case SDLK_RETURN:
        return 0x0D;
    case SDLK_ESCAPE:
        return 0x1B;
    case SDLK_SPACE:
        return 0x20;
    case SDLK_PAGEUP:
        return 0x21;
    case SDLK_PAGEDOWN:
        return 0x22;
    case SDLK_END:
        return 0x23;
    case SDLK_HOME:
        return 0x24;
    case SDLK_LEFT:
        return 0x25;
    case SDLK_UP:
        return 0x26;
    case SDLK_RIGHT:
        return 0x27;
    case SDLK_DOWN:
        return 0x28;
    default:
        return 0;
    }
}

// Sample rate of the silent clock that paces a replay without sound.
constexpr std::int64_t silentClockRate = 48000;

} // namespace

struct LiveView::State {
    LiveSettings settings;
    LiveHooks hooks;
    const std::atomic<bool>& stop;

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    bool fullScreen = false;

    SDL_AudioDeviceID device = 0;
    std::int64_t rate = silentClockRate;
    std::int64_t totalSamples = 0;
    // Guarded by the audio device lock while a device is open.
    std::int64_t position = 0;           // next sample handed to the device
    std::int64_t positionAtCallback = 0; // position when the last callback began
    Uint64 callbackCounter = 0;          // when it began
    int bufferSamples = 0;

    // The silent clock: the position at `clockStart`, counting on from there unless paused.
    std::int64_t silentBase = 0;
    Uint64 clockStart = 0;

    bool paused = false;
    bool stopRequested = false;
    std::int64_t nextFrame = 0;

    State(const LiveSettings& s, LiveHooks h, const std::atomic<bool>& st)
        : settings(s), hooks(std::move(h)), stop(st) {}

    static void SDLCALL fillAudio(void* user, Uint8* stream, int bytes) {
        auto* self = static_cast<State*>(user);
        auto* out = reinterpret_cast<float*>(stream);
        const std::int64_t frames = bytes / static_cast<int>(2 * sizeof(float));
        const StereoAudio& audio = *self->settings.audio;
        self->positionAtCallback = self->position;
        self->callbackCounter = SDL_GetPerformanceCounter();
        const std::int64_t available =
            std::clamp<std::int64_t>(audio.frames() - self->position, 0, frames);
        if (available > 0)
            std::copy_n(audio.samples.data() + self->position * 2, available * 2, out);
        std::fill(out + available * 2, out + frames * 2, 0.0f);
        self->position += frames;
    }

    double secondsSince(Uint64 counter) const {
        return static_cast<double>(SDL_GetPerformanceCounter() - counter) /
               static_cast<double>(SDL_GetPerformanceFrequency());
    }

    // The sample being heard now.
    std::int64_t heardSample() {
        if (!device) {
            if (paused) return silentBase;
            return silentBase + static_cast<std::int64_t>(secondsSince(clockStart) * rate);
        }
        SDL_LockAudioDevice(device);
        // What the last callback handed over starts to sound about one buffer later.
        std::int64_t heard = positionAtCallback - bufferSamples;
        if (!paused && callbackCounter != 0)
            heard += static_cast<std::int64_t>(secondsSince(callbackCounter) * rate);
        heard = std::clamp<std::int64_t>(heard, 0, std::max<std::int64_t>(positionAtCallback, 0));
        SDL_UnlockAudioDevice(device);
        return heard;
    }

    void setPosition(std::int64_t sample) {
        sample = std::clamp<std::int64_t>(sample, 0, totalSamples);
        if (device) {
            SDL_LockAudioDevice(device);
            position = positionAtCallback = sample + bufferSamples;
            callbackCounter = SDL_GetPerformanceCounter();
            SDL_UnlockAudioDevice(device);
        } else {
            silentBase = sample;
            clockStart = SDL_GetPerformanceCounter();
        }
        nextFrame = frameAtSample(sample, rate, settings.fps);
    }

    void present() {
        SDL_RenderClear(renderer);
        if (texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }

    // Handles one SDL event; false when the run must end.
    bool handle(const SDL_Event& event) {
        switch (event.type) {
        case SDL_QUIT:
            hooks.close();
            return hooks.pump();
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                hooks.close();
                return hooks.pump();
            }
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) present();
            return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (const unsigned key = virtualKeyOf(event.key.keysym.sym)) {
                hooks.key(event.type == SDL_KEYDOWN, key);
                return hooks.pump() && !stopRequested;
            }
            return true;
        default:
            return true;
        }
    }
};

LiveView::LiveView(const LiveSettings& settings, LiveHooks hooks, const std::atomic<bool>& stop)
    : state(std::make_unique<State>(settings, std::move(hooks), stop)) {
    State& s = *state;
    // The software renderer keeps SDL away from the OpenGL the plug-ins may use.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        throw RuntimeFailure(std::string("--window: no display for the live view (") +
                             SDL_GetError() + ")");
    s.window =
        SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         320 * settings.zoom, 240 * settings.zoom, SDL_WINDOW_RESIZABLE);
    if (s.window) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    if (!s.window || !s.renderer) {
        const std::string error = SDL_GetError();
        if (s.window) SDL_DestroyWindow(s.window);
        SDL_Quit();
        throw RuntimeFailure("--window: cannot open the live view (" + error + ")");
    }
    SDL_RenderSetIntegerScale(s.renderer, SDL_TRUE);

    if (settings.audio) {
        s.rate = settings.audio->sampleRate;
        s.totalSamples = settings.audio->frames();
        SDL_AudioSpec wanted{}, got{};
        wanted.freq = settings.audio->sampleRate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &State::fillAudio;
        wanted.userdata = &s;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            s.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (s.device) {
            s.bufferSamples = got.samples;
            SDL_PauseAudioDevice(s.device, 0);
        } else {
            std::fprintf(stderr, "vishost: no sound (%s); the pictures run on a silent clock\n",
                         SDL_GetError());
        }
    }
    if (!settings.audio || !s.device)
        s.totalSamples = frameStartSample(settings.frames, s.rate, settings.fps);
    s.clockStart = SDL_GetPerformanceCounter();
}

LiveView::~LiveView() {
    State& s = *state;
    if (s.device) SDL_CloseAudioDevice(s.device);
    if (s.texture) SDL_DestroyTexture(s.texture);
    SDL_DestroyRenderer(s.renderer);
    SDL_DestroyWindow(s.window);
    SDL_Quit();
}

std::optional<FrameTick> LiveView::next() {
    State& s = *state;
    const std::int64_t latency = static_cast<std::int64_t>(s.settings.latencyMs) * s.rate / 1000;
    for (;;) {
        if (s.stop.load() || s.stopRequested) return std::nullopt;
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (!s.handle(event)) return std::nullopt;
        if (s.stopRequested) return std::nullopt;
        if (!s.hooks.pump()) return std::nullopt;
        if (s.paused) {
            // Nothing moves while paused: sleep until the user does something.
            if (SDL_WaitEventTimeout(&event, 250) && !s.handle(event)) return std::nullopt;
            continue;
        }
        const std::int64_t heard = s.heardSample();
        if (heard >= s.totalSamples || s.nextFrame >= s.settings.frames) return std::nullopt;
        const std::int64_t due = frameAtSample(heard, s.rate, s.settings.fps);
        if (due >= s.nextFrame) {
            s.nextFrame = due + 1;
            return FrameTick{due, heard + latency};
        }
        const std::int64_t wait = frameStartSample(s.nextFrame, s.rate, s.settings.fps) - heard;
        const int ms = static_cast<int>(std::clamp<std::int64_t>(wait * 1000 / s.rate, 1, 100));
        if (SDL_WaitEventTimeout(&event, ms) && !s.handle(event)) return std::nullopt;
    }
}

void LiveView::frame(const FrameView& view) {
    State& s = *state;
    if (!s.texture || view.width != s.textureWidth || view.height != s.textureHeight) {
        if (s.texture) SDL_DestroyTexture(s.texture);
        s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, view.width, view.height);
        if (!s.texture) throw RuntimeFailure(std::string("live view: ") + SDL_GetError());
        s.textureWidth = view.width;
        s.textureHeight = view.height;
        SDL_RenderSetLogicalSize(s.renderer, view.width, view.height);
        if (!s.fullScreen)
            SDL_SetWindowSize(s.window, view.width * s.settings.zoom,
                              view.height * s.settings.zoom);
    }
    SDL_UpdateTexture(s.texture, nullptr, view.pixels, view.width * 4);
    s.present();
}

void LiveView::finish() {}

void LiveView::togglePause() {
    State& s = *state;
    if (s.device) {
        // Paused, the clock holds still where the sound stopped.
        const std::int64_t heard = s.heardSample();
        s.paused = !s.paused;
        SDL_PauseAudioDevice(s.device, s.paused ? 1 : 0);
        if (!s.paused) s.setPosition(heard);
        return;
    }
    const std::int64_t heard = s.heardSample();
    s.paused = !s.paused;
    s.silentBase = heard;
    s.clockStart = SDL_GetPerformanceCounter();
}

void LiveView::seekSeconds(int seconds) {
    State& s = *state;
    s.setPosition(s.heardSample() + seconds * s.rate);
}

void LiveView::requestStop() {
    state->stopRequested = true;
}

void LiveView::toggleFullScreen() {
    State& s = *state;
    s.fullScreen = !s.fullScreen;
    SDL_SetWindowFullscreen(s.window, s.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void LiveView::showMessage(const char* caption, const char* text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, state->window);
}

bool showDialog(const char* caption, const char* text) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    const bool shown =
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0;
    SDL_Quit();
    return shown;
}

} // namespace vishost
