#include "live_view.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "errors.h"
#include "sources/pulse_connection.h"
#include "x_connection.h"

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

// A device calls back every few tens of milliseconds while it plays; one silent this long has
// stopped (its server froze). As long as a capture waits for a silent server: on a loaded
// machine a server starved for a second or two is slow, not frozen, and the sound must keep
// the clock.
constexpr double deviceStallSeconds = 5.0;

// The longest the plug-in's thread waits before it looks at the stop flag again.
constexpr int longestWaitMs = 100;
// How often the plug-in's thread looks again for sound the decoder has not yet reached.
constexpr int soundWaitMs = 10;

extern "C" void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its own lines to standard error when SDL probes a machine with no sound card;
// one line of ours says what that means. SDL loads the same library by the same name, so the
// handler set here is the one it uses.
void quietAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    static void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return;
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(&ignoreAlsaMessage);
}

// Whether libdecor, which SDL uses for the window's decorations where a Wayland compositor
// leaves them to the client, has a plugin to draw them with. Without one it draws nothing and
// writes two lines of its own to standard error.
bool libdecorCanDraw() {
    std::string folder;
    if (const char* named = std::getenv("LIBDECOR_PLUGIN_DIR")) {
        folder = named; // libdecor reads the same variable
    } else {
        void* libdecor = dlopen("libdecor-0.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!libdecor) return true; // not installed: SDL does not use it either
        char origin[PATH_MAX] = {};
        const bool found = dlinfo(libdecor, RTLD_DI_ORIGIN, origin) == 0;
        dlclose(libdecor);
        if (!found) return true;
        folder = std::string(origin) + "/libdecor/plugins-1";
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".so") return true;
    return false;
}

using SteadyClock = std::chrono::steady_clock;

// At most this much of pictures held back (6.5 s of the jets at 40 frames a second).
constexpr std::size_t heldBytesBound = 64u << 20;

// A picture held back until it is due.
struct HeldFrame {
    SteadyClock::time_point due;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
};

// What the view thread passes to the plug-in's thread.
struct InputEvent {
    enum class Kind { key, close, resize } kind = Kind::key;
    bool down = false;
    unsigned virtualKey = 0;
    FrameSize size{}; // resize: the picture's new size in the window
};

// A drag of the window's frame sends sizes as it goes; the plug-in's window follows once they
// have settled this long, so that a drag does not resize it at every step.
constexpr auto resizeSettle = std::chrono::milliseconds(120);

// How long the view thread waits for the plug-in's thread before it looks at SDL's events
// again. The plug-in's thread wakes it through a condition, never through SDL's queue: SDL
// would pass that on through a connection of its own to the X server, which Xlib would end the
// process on, on that thread, once the server is gone.
constexpr int viewWaitMs = 10;

// How long the plug-in's thread waits for the view thread to end; one stuck inside SDL is left.
constexpr auto viewEndLimit = std::chrono::seconds(5);

// SDL's window, renderer and events on a thread of their own. With the X11 driver SDL draws
// the window's surface by shared memory; with Wayland it draws it with GL through EGL, and
// that context is current on this thread only, never on the plug-in's (see the constructor).
// Under X its connection is watched: the server going away, the window's client killed or the
// window destroyed end the view, and the run then ends through the plug-in's thread.
class ViewThread {
  public:
    explicit ViewThread(const LiveSettings& settings)
        : title(settings.title), zoom(settings.zoom), smooth(settings.scale == ScaleMode::smooth),
          displayText(displayName()) {
        thread = std::thread([this] { run(); });
    }
    // end() first; a view whose end() failed must be left alive.
    ~ViewThread() {
        if (thread.joinable()) thread.join();
    }
    ViewThread(const ViewThread&) = delete;
    ViewThread& operator=(const ViewThread&) = delete;

    enum class Opening { shown, failed, stopped };

    // Waits until the window shows (failure() says why it did not), or a stop.
    Opening waitUntilShown(const std::atomic<bool>& stop) {
        std::unique_lock lock(mutex);
        // The display answers, then the window shows: each step has its bound (the window's
        // own is kept by this thread; the margin here only catches one stuck inside SDL).
        const auto connected = SteadyClock::now() + displayAnswerLimit;
        const auto shownBy = connected + displayAnswerLimit + std::chrono::seconds(1);
        for (;;) {
            if (phase == Phase::running) return Opening::shown;
            if (phase == Phase::failed) return Opening::failed;
            if (!lostText.empty()) { // the display went away while the window opened
                failureText = lostText;
                return Opening::failed;
            }
            if (stop.load()) return Opening::stopped;
            const auto now = SteadyClock::now();
            if (phase == Phase::starting && now >= connected) {
                failureText = "--window: the display " + displayText + " did not answer within " +
                              std::to_string(displayAnswerLimit.count()) + " s";
                return Opening::failed;
            }
            if (now >= shownBy) {
                failureText = notShownText();
                return Opening::failed;
            }
            changed.wait_for(lock, std::chrono::milliseconds(longestWaitMs));
        }
    }

    std::string failure() {
        std::lock_guard lock(mutex);
        return failureText;
    }

    // Why the display was lost while the view ran, or empty. A view thread that stopped
    // answering counts as lost.
    std::string lost() {
        std::lock_guard lock(mutex);
        if (lostText.empty() && phase == Phase::running && !finished &&
            SteadyClock::now() - lastLoop > displayAnswerLimit)
            lostText = "--window: the display " + displayText + " stopped answering (nothing " +
                       "for " + std::to_string(displayAnswerLimit.count()) + " s)";
        return lostText;
    }

    // Ends the thread; false when it did not end within the bound (stuck inside SDL): it is
    // then left running, and this object and SDL with it.
    bool end() {
        std::unique_lock lock(mutex);
        quit = true;
        changed.notify_all();
        if (!changed.wait_for(lock, viewEndLimit, [this] { return finished; })) {
            lock.unlock();
            thread.detach();
            return false;
        }
        lock.unlock();
        thread.join();
        return true;
    }

    // Whether SDL's video may be shut down: not once its connection broke (SDL would close
    // its second connection there, and Xlib end the process on it).
    bool sdlReleasable() {
        std::lock_guard lock(mutex);
        return !connectionLost;
    }

    // Hands a frame over to be shown now, or from `due` on.
    void show(const FrameView& view, std::optional<SteadyClock::time_point> due = {}) {
        std::lock_guard lock(mutex);
        const std::size_t count = static_cast<std::size_t>(view.width) * view.height;
        if (due) {
            // Past the bound the newest held picture gives way: the pictures thin out
            // evenly, and each still shows at its time.
            if (held.size() * count * sizeof(std::uint32_t) >= heldBytesBound) held.pop_back();
            held.push_back({*due, std::vector<std::uint32_t>(view.pixels, view.pixels + count),
                            view.width, view.height});
        } else {
            pixels.assign(view.pixels, view.pixels + count);
            frameWidth = view.width;
            frameHeight = view.height;
            frameFresh = true;
            changed.notify_all();
        }
    }

    // The window's size for the first picture (instead of the picture's size times the zoom).
    void setWindowSize(FrameSize size) {
        std::lock_guard lock(mutex);
        windowSize = size;
    }

    void toggleFullScreen() {
        std::lock_guard lock(mutex);
        fullScreenWanted = !fullScreenWanted;
        changed.notify_all();
    }

    // Leaves full screen if it was asked for; false when it was not.
    bool leaveFullScreen() {
        std::lock_guard lock(mutex);
        if (!fullScreenWanted) return false;
        fullScreenWanted = false;
        changed.notify_all();
        return true;
    }

    // The input that arrived, waiting up to `ms` for some (or for the display's loss).
    std::deque<InputEvent> takeInput(int ms) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(ms),
                         [this] { return !input.empty() || !lostText.empty(); });
        std::deque<InputEvent> taken;
        taken.swap(input);
        return taken;
    }

  private:
    enum class Phase { starting, connected, running, failed };

    std::string notShownText() const {
        return "--window: the window manager did not show the live view's window within " +
               std::to_string(displayAnswerLimit.count()) + " s";
    }

    void setPhase(Phase next, std::string reason = {}) {
        {
            std::lock_guard lock(mutex);
            phase = next;
            if (next == Phase::running) lastLoop = SteadyClock::now();
            if (!reason.empty()) failureText = std::move(reason);
        }
        changed.notify_all();
    }

    // Called from inside Xlib on this thread (never with the mutex held), or at a DestroyNotify.
    void noteLoss(XLoss loss) {
        {
            std::lock_guard lock(mutex);
            if (loss == XLoss::connection) connectionLost = true;
            if (!lostText.empty()) return;
            lostText = loss == XLoss::connection
                           ? "--window: lost the X server at " + displayText +
                                 " (it ended, or the live view's window was killed)"
                           : "--window: another program destroyed the live view's window";
            if (phase != Phase::running) failureText = lostText;
        }
        changed.notify_all();
    }

    bool lossNoted() {
        std::lock_guard lock(mutex);
        return !lostText.empty();
    }

    bool quitAsked() {
        std::lock_guard lock(mutex);
        return quit;
    }

    void queue(InputEvent event) {
        {
            std::lock_guard lock(mutex);
            input.push_back(event);
        }
        changed.notify_all();
    }

    // Under X: SDL's connection watched, the window's destruction seen.
    void watchX11() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        xDisplay = info.info.x11.display;
        xWindow = info.info.x11.window;
        watch.emplace(xDisplay, [this](XLoss loss) { noteLoss(loss); });
        watch->watchWindow(xWindow);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }

    // Maps the window and waits, within the bound, for the window manager to show it. SDL's
    // own SDL_ShowWindow waits for that for ever.
    bool showX11Window() {
        XMapRaised(xDisplay, xWindow);
        XFlush(xDisplay);
        const auto deadline = SteadyClock::now() + displayAnswerLimit;
        bool shown = false;
        while (!shown) {
            if (lossNoted() || quitAsked()) return false;
            if (SteadyClock::now() >= deadline) {
                setPhase(Phase::failed, notShownText());
                return false;
            }
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SHOWN)
                    shown = true;
                else
                    handle(event);
            }
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(viewWaitMs));
        }
        // With no window manager nobody gives the window the keyboard; SDL's own showing
        // would have done this.
        if (!windowManagerRuns()) XSetInputFocus(xDisplay, xWindow, RevertToNone, CurrentTime);
        return true;
    }

    bool windowManagerRuns() {
        const Atom check = XInternAtom(xDisplay, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(xDisplay, DefaultRootWindow(xDisplay), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data);
        if (data) XFree(data);
        return count == 1;
    }

    bool open() {
        // The software renderer keeps SDL's drawing off the GPU the plug-ins may share.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (!libdecorCanDraw()) SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
        // Before SDL's video starts: SDL chains its own X error handler to the one it finds.
        installXErrorHandlers();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            setPhase(Phase::failed, std::string("--window: no display for the live view (") +
                                        SDL_GetError() + ")");
            return false;
        }
        // X11 has a surface of its own (shared memory): no GL context for it at all.
        const bool x11 = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
        if (x11) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  320 * zoom, 240 * zoom,
                                  SDL_WINDOW_RESIZABLE | (x11 ? SDL_WINDOW_HIDDEN : 0));
        if (window && x11) watchX11();
        setPhase(Phase::connected);
        if (window && xDisplay && !showX11Window()) return false;
        if (window) renderer = SDL_CreateRenderer(window, -1, 0);
        if (!window || !renderer) {
            setPhase(Phase::failed,
                     std::string("--window: cannot open the live view (") + SDL_GetError() + ")");
            return false;
        }
        setPhase(Phase::running);
        return true;
    }

    void close() {
        // A broken connection takes no more calls: SDL's video is left as it is.
        if (!sdlReleasable()) return;
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        texture = nullptr;
        renderer = nullptr;
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        watch.reset();
    }

    void run() {
        // A connection SDL opened for itself (not watched) that breaks here holds this thread
        // instead of ending the process; end() then leaves it.
        parkOnLoss([this] { noteLoss(XLoss::connection); });
        if (open()) loop();
        close();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    }

    void loop() {
        bool fullScreen = false;
        std::vector<std::uint32_t> frame;
        int width = 0, height = 0;
        for (;;) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) handle(event);
            const int heldDueMs = msUntilHeldFrameDue();
            const int waitMs = heldDueMs < 0 ? viewWaitMs : std::min(heldDueMs, viewWaitMs);
            bool fresh = false;
            bool fullScreenNow = fullScreen;
            {
                std::unique_lock lock(mutex);
                // A new frame wakes this at once; SDL's events wait for the next look.
                changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
                    return quit || !lostText.empty() || frameFresh ||
                           fullScreenWanted != fullScreen;
                });
                lastLoop = SteadyClock::now();
                if (quit || !lostText.empty()) break;
                fullScreenNow = fullScreenWanted;
                takeDueHeldFrame();
                if (frameFresh) {
                    frame.swap(pixels);
                    width = frameWidth;
                    height = frameHeight;
                    frameFresh = false;
                    fresh = true;
                }
            }
            if (fullScreenNow != fullScreen) {
                fullScreen = fullScreenNow;
                SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            }
            if (fresh) {
                upload(frame, width, height, fullScreen);
                present();
            }
            offerSettledSize();
        }
    }

    // Once the window's size has settled, the plug-in is offered its drawable size.
    void offerSettledSize() {
        if (!sizeChangedAt || SteadyClock::now() - *sizeChangedAt < resizeSettle) return;
        sizeChangedAt.reset();
        FrameSize size;
        if (SDL_GetRendererOutputSize(renderer, &size.width, &size.height) != 0) return;
        if (size.width <= 0 || size.height <= 0 || size == offeredSize) return;
        offeredSize = size;
        InputEvent event{InputEvent::Kind::resize};
        event.size = size;
        queue(event);
    }

    // How long until the oldest held picture is due, in whole milliseconds rounded down (the
    // last one is spent looking again at once): -1 when none is held.
    int msUntilHeldFrameDue() {
        std::lock_guard lock(mutex);
        if (held.empty()) return -1;
        const auto left = held.front().due - SteadyClock::now();
        return static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::floor<std::chrono::milliseconds>(left).count(), 0, longestWaitMs));
    }

    // Makes the newest held picture that is due the one to show; the mutex is held.
    void takeDueHeldFrame() {
        const auto now = SteadyClock::now();
        while (!held.empty() && held.front().due <= now) {
            HeldFrame& frame = held.front();
            pixels.swap(frame.pixels);
            frameWidth = frame.width;
            frameHeight = frame.height;
            frameFresh = true;
            held.pop_front();
        }
    }

    // Copies a frame into the texture.
    void upload(const std::vector<std::uint32_t>& frame, int width, int height, bool fullScreen) {
        if (!texture || width != textureWidth || height != textureHeight) {
            if (texture) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
            if (!texture) return;
            if (smooth) SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
            const bool first = textureWidth == 0;
            textureWidth = width;
            textureHeight = height;
            SDL_RenderSetLogicalSize(renderer, width, height);
            fitScaling();
            // The first picture sizes the window; later the window's size leads: a resizable
            // plug-in window follows it.
            if (first && !fullScreen) {
                FrameSize size{width * zoom, height * zoom};
                {
                    std::lock_guard lock(mutex);
                    if (windowSize) size = *windowSize;
                }
                SDL_SetWindowSize(window, size.width, size.height);
                offeredSize = size;
            }
        }
        SDL_UpdateTexture(texture, nullptr, frame.data(), width * 4);
    }

    // Crisp: whole blocks, centred on black, where the window has room for the picture once
    // (a smaller window shrinks it); smooth: filtered to fill, the aspect kept.
    void fitScaling() {
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer, &width, &height);
        const bool fits = width >= textureWidth && height >= textureHeight;
        SDL_RenderSetIntegerScale(renderer, !smooth && fits ? SDL_TRUE : SDL_FALSE);
    }

    void present() {
        SDL_RenderClear(renderer);
        if (texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
        case SDL_QUIT:
            queue(InputEvent{InputEvent::Kind::close});
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                queue(InputEvent{InputEvent::Kind::close});
            else if (event.window.event == SDL_WINDOWEVENT_EXPOSED && renderer)
                present();
            else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                sizeChangedAt = SteadyClock::now();
                if (renderer) fitScaling();
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (const unsigned key = virtualKeyOf(event.key.keysym.sym))
                queue(InputEvent{InputEvent::Kind::key, event.type == SDL_KEYDOWN, key});
            break;
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* message = event.syswm.msg;
            if (message && message->subsystem == SDL_SYSWM_X11 &&
                message->msg.x11.event.type == DestroyNotify &&
                message->msg.x11.event.xdestroywindow.window == xWindow)
                noteLoss(XLoss::window);
            break;
        }
        default:
            break;
        }
    }

    const std::string title;
    const int zoom;
    const bool smooth;
    const std::string displayText;
    std::thread thread;
    // The view thread's own.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    std::optional<SteadyClock::time_point> sizeChangedAt; // the window's size changed then
    FrameSize offeredSize;                                // the last size offered to the plug-in
    Display* xDisplay = nullptr; // SDL's connection under X, and its window
    Window xWindow = 0;
    std::optional<XConnectionWatch> watch;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex.
    Phase phase = Phase::starting;
    std::string failureText;
    std::string lostText;
    bool connectionLost = false;
    bool finished = false;
    SteadyClock::time_point lastLoop = SteadyClock::now();
    std::deque<InputEvent> input;
    bool quit = false;
    bool fullScreenWanted = false;
    std::vector<std::uint32_t> pixels;
    int frameWidth = 0;
    int frameHeight = 0;
    bool frameFresh = false;
    std::deque<HeldFrame> held; // pictures held back until they are due, oldest first
    std::optional<FrameSize> windowSize;
};

} // namespace

struct LiveView::State {
    LiveSettings settings;
    LiveHooks hooks;
    const std::atomic<bool>& stop;
    std::unique_ptr<ViewThread> view;

    SDL_AudioDeviceID device = 0;
    std::int64_t rate = silentClockRate;
    std::int64_t framesEnd = 0; // the sample where the run's last frame ends
    std::int64_t avOffset = 0;  // --av-offset in samples: the picture shows what was heard then
    // Guarded by the audio device lock while a device is open.
    std::int64_t position = 0;           // next sample handed to the device
    std::int64_t positionAtCallback = 0; // position when the last callback began
    Uint64 callbackCounter = 0;          // when it began
    int bufferSamples = 0;
    Uint64 openedCounter = 0;            // when the device started
    SDL_AudioDeviceID stalledDevice = 0; // a device that stopped calling back

    // The silent clock: the position at `clockStart`, counting on from there unless paused.
    std::int64_t silentBase = 0;
    Uint64 clockStart = 0;

    bool paused = false;
    bool stopRequested = false;
    bool sdlHeld = false;            // SDL is not to be shut down (see endView)
    std::int64_t nextSongAfter = -1; // a jump to the song after this sample, once it is decoded
    int furtherNextSongs = 0;        // n typed again meanwhile: songs to skip after that one
    std::int64_t nextFrame = 0;

    State(const LiveSettings& s, LiveHooks h, const std::atomic<bool>& st)
        : settings(s), hooks(std::move(h)), stop(st) {}

    static void SDLCALL fillAudio(void* user, Uint8* stream, int bytes) {
        auto* self = static_cast<State*>(user);
        auto* out = reinterpret_cast<float*>(stream);
        const std::int64_t frames = bytes / static_cast<int>(2 * sizeof(float));
        self->positionAtCallback = self->position;
        self->callbackCounter = SDL_GetPerformanceCounter();
        self->settings.sound->copy(self->position, out, static_cast<std::size_t>(frames));
        self->position += frames;
    }

    // True when the sound server SDL would play through takes connections but answers none
    // (frozen): SDL's own connection would then wait for ever.
    static bool soundServerFrozen() {
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        if (driver && *driver && std::strcmp(driver, "pulseaudio") != 0 &&
            std::strcmp(driver, "pipewire") != 0)
            return false;
        try {
            PulseConnection probe("--window", std::chrono::seconds(5));
            return false;
        } catch (const SoundServerSilent& silent) {
            std::fprintf(stderr,
                         "vishost: no sound device (%s); the live view runs on a silent "
                         "clock\n",
                         silent.what());
            return true;
        } catch (const InputError&) {
            return false; // no server: SDL looks for another way to play
        }
    }

    void openSound() {
        if (soundServerFrozen()) return;
        SDL_AudioSpec wanted{}, got{};
        wanted.freq = settings.sound->sampleRate();
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &State::fillAudio;
        wanted.userdata = this;
        quietAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
            if (!device) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (device) {
            bufferSamples = got.samples;
        } else {
            std::fprintf(stderr,
                         "vishost: no sound device (%s); the live view runs on a silent "
                         "clock\n",
                         SDL_GetError());
        }
    }

    double secondsSince(Uint64 counter) const {
        return static_cast<double>(SDL_GetPerformanceCounter() - counter) /
               static_cast<double>(SDL_GetPerformanceFrequency());
    }

    // Where the run ends: its last frame, or the end of the sound once that is known.
    std::int64_t endSample() const {
        const std::int64_t length = settings.sound ? settings.sound->length() : -1;
        return length >= 0 ? std::min(length, framesEnd) : framesEnd;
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
        const bool stalled =
            !paused && secondsSince(callbackCounter != 0 ? callbackCounter : openedCounter) >
                           deviceStallSeconds;
        SDL_UnlockAudioDevice(device);
        if (stalled) leaveStalledDevice(heard);
        return heard;
    }

    // The device stopped asking for sound (its server froze): the view goes on from what was
    // heard on the silent clock, and the device is left alone, since closing it would wait
    // for the server too.
    void leaveStalledDevice(std::int64_t heard) {
        std::fprintf(stderr, "vishost: the sound device stopped playing; the live view goes on "
                             "on a silent clock\n");
        stalledDevice = device;
        device = 0;
        silentBase = heard;
        clockStart = SDL_GetPerformanceCounter();
    }

    void setPosition(std::int64_t sample) {
        sample = std::clamp<std::int64_t>(sample, settings.sound ? settings.sound->earliest() : 0,
                                          endSample());
        if (device) {
            SDL_LockAudioDevice(device);
            position = positionAtCallback = sample + bufferSamples;
            callbackCounter = SDL_GetPerformanceCounter();
            SDL_UnlockAudioDevice(device);
        } else {
            silentBase = sample;
            clockStart = SDL_GetPerformanceCounter();
        }
        nextFrame = frameAtSample(sample - avOffset, rate, settings.fps);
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

    // False when a stalled device is left to the process's end, and SDL with it.
    bool closeSound() {
        if (device) {
            SDL_CloseAudioDevice(device);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            device = 0;
        }
        if (!stalledDevice) return true;
        // A stalled device is closed only if that ends within a moment: SDL's close waits for
        // its audio thread, which may wait for a frozen server for ever.
        auto closing = std::make_shared<std::promise<void>>();
        std::future<void> closed = closing->get_future();
        std::thread([device = stalledDevice, closing] {
            SDL_CloseAudioDevice(device);
            closing->set_value();
        }).detach();
        stalledDevice = 0;
        if (closed.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return false;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return true;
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
    // The sound device opens first, paused: SDL announces devices as events, and once its video
    // runs it passes each event from another thread on through an X connection of its own,
    // which Xlib would end the process on, on this thread, were the server gone.
    if (settings.sound) s.rate = settings.sound->sampleRate();
    if (settings.sound) s.openSound();
    s.view = std::make_unique<ViewThread>(s.settings);
    const ViewThread::Opening opening = s.view->waitUntilShown(stop);
    if (opening != ViewThread::Opening::shown) {
        const std::string failure = s.view->failure();
        s.endView();
        if (s.closeSound() && !s.sdlHeld) SDL_Quit();
        s.sdlHeld = true; // done
        if (opening == ViewThread::Opening::failed) throw RuntimeFailure(failure);
        return; // a stop: the caller sees it
    }
    if (s.device) {
        s.openedCounter = SDL_GetPerformanceCounter();
        SDL_PauseAudioDevice(s.device, 0);
    }
    s.framesEnd = frameStartSample(settings.frames, s.rate, settings.fps);
    s.avOffset = static_cast<std::int64_t>(settings.avOffsetMs) * s.rate / 1000;
    s.clockStart = SDL_GetPerformanceCounter();
}

LiveView::~LiveView() {
    State& s = *state;
    // The view first: SDL's subsystems start and end on one thread at a time.
    s.endView();
    if (!s.closeSound()) return;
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
        if (s.nextSongAfter >= 0)
            if (const auto songStart = s.settings.sound->nextSongStart(s.nextSongAfter)) {
                s.setPosition(*songStart);
                s.nextSongAfter = s.furtherNextSongs > 0 ? *songStart : -1;
                s.furtherNextSongs = std::max(s.furtherNextSongs - 1, 0);
            }
        // Nothing moves while paused: wait for the user.
        waitMs = longestWaitMs;
        if (s.paused) continue;
        const std::int64_t heard = s.heardSample();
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
    state->view->show(view, SteadyClock::now() + std::chrono::milliseconds(settings.avOffsetMs));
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

void LiveView::nextSong() {
    State& s = *state;
    if (!s.settings.sound) return;
    if (s.nextSongAfter < 0)
        s.nextSongAfter = s.heardSample();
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
    const std::int64_t heard = s.heardSample();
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
