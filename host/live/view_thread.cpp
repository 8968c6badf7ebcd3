#include "view_thread.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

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

// A picture held back until it is due.
struct HeldFrame {
    SteadyClock::time_point due;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
};

// The pictures handed to the view: the one to show next, and those held back until they are
// due. Guarded by the view's mutex.
class Pictures {
  public:
    void showNow(const FrameView& view) {
        pixels.assign(view.pixels, view.pixels + pixelCount(view));
        width = view.width;
        height = view.height;
        fresh = true;
    }

    // Past the bound the newest held picture gives way: the pictures thin out evenly, and each
    // still shows at its time.
    void hold(const FrameView& view, SteadyClock::time_point due) {
        const std::size_t count = pixelCount(view);
        if (held.size() * count * sizeof(std::uint32_t) >= heldBytesBound) held.pop_back();
        held.push_back({due, std::vector<std::uint32_t>(view.pixels, view.pixels + count),
                        view.width, view.height});
    }

    // How long until the oldest held picture is due, in whole milliseconds rounded down (the
    // last one is spent looking again at once), at most `longest`: -1 when none is held.
    int msUntilHeldDue(int longest) const {
        if (held.empty()) return -1;
        const auto left = held.front().due - SteadyClock::now();
        return static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::floor<std::chrono::milliseconds>(left).count(), 0, longest));
    }

    // Makes the newest held picture that is due the one to show.
    void takeDueHeld() {
        const auto now = SteadyClock::now();
        while (!held.empty() && held.front().due <= now) {
            HeldFrame& frame = held.front();
            pixels.swap(frame.pixels);
            width = frame.width;
            height = frame.height;
            fresh = true;
            held.pop_front();
        }
    }

    bool hasFresh() const { return fresh; }

    // Swaps the picture to show into `frame`, once.
    void takeFresh(std::vector<std::uint32_t>& frame, int& frameWidth, int& frameHeight) {
        frame.swap(pixels);
        frameWidth = width;
        frameHeight = height;
        fresh = false;
    }

  private:
    static std::size_t pixelCount(const FrameView& view) {
        return static_cast<std::size_t>(view.width) * view.height;
    }

    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool fresh = false;
    std::deque<HeldFrame> held; // oldest first
};

enum class Phase { starting, connected, running, failed };

} // namespace

struct ViewThread::Shared {
    const std::string displayText = displayName();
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
    Pictures pictures;
    std::optional<FrameSize> windowSize;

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

    // Called from inside Xlib on the view's thread (never with the mutex held), or at a
    // DestroyNotify.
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

    std::optional<FrameSize> wantedWindowSize() {
        std::lock_guard lock(mutex);
        return windowSize;
    }

    int msUntilHeldFrameDue() {
        std::lock_guard lock(mutex);
        return pictures.msUntilHeldDue(longestWaitMs);
    }
};

// SDL's window, its renderer and texture, and under X SDL's connection: all of it on the view's
// thread alone.
class ViewThread::SdlWindow {
  public:
    SdlWindow(Shared& shared, std::string title, int zoom, ScaleMode scale)
        : shared(shared), title(std::move(title)), zoom(zoom), smooth(scale == ScaleMode::smooth) {}

    bool open() {
        // The software renderer keeps SDL's drawing off the GPU the plug-ins may share.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (!libdecorCanDraw()) SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
        // Before SDL's video starts: SDL chains its own X error handler to the one it finds.
        installXErrorHandlers();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            shared.setPhase(Phase::failed, std::string("--window: no display for the live view (") +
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
        shared.setPhase(Phase::connected);
        if (window && xDisplay && !showX11Window()) return false;
        if (window) renderer = SDL_CreateRenderer(window, -1, 0);
        if (!window || !renderer) {
            shared.setPhase(Phase::failed, std::string("--window: cannot open the live view (") +
                                               SDL_GetError() + ")");
            return false;
        }
        shared.setPhase(Phase::running);
        return true;
    }

    // A broken connection takes no more calls: SDL's video is then left as it is.
    void close(bool releasable) {
        if (!releasable) return;
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        texture = nullptr;
        renderer = nullptr;
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        watch.reset();
    }

    void handleEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle(event);
    }

    void setFullScreen(bool on) {
        SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }

    void draw(const std::vector<std::uint32_t>& frame, int width, int height, bool fullScreen) {
        upload(frame, width, height, fullScreen);
        present();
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
        shared.queue(event);
    }

  private:
    // Under X: SDL's connection watched, the window's destruction seen.
    void watchX11() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        xDisplay = info.info.x11.display;
        xWindow = info.info.x11.window;
        watch.emplace(xDisplay, [this](XLoss loss) { shared.noteLoss(loss); });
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
            if (shared.lossNoted() || shared.quitAsked()) return false;
            if (SteadyClock::now() >= deadline) {
                shared.setPhase(Phase::failed, shared.notShownText());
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
                if (const auto wanted = shared.wantedWindowSize()) size = *wanted;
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
            shared.queue(InputEvent{InputEvent::Kind::close});
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                shared.queue(InputEvent{InputEvent::Kind::close});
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
                shared.queue(InputEvent{InputEvent::Kind::key, event.type == SDL_KEYDOWN, key});
            break;
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* message = event.syswm.msg;
            if (message && message->subsystem == SDL_SYSWM_X11 &&
                message->msg.x11.event.type == DestroyNotify &&
                message->msg.x11.event.xdestroywindow.window == xWindow)
                shared.noteLoss(XLoss::window);
            break;
        }
        default:
            break;
        }
    }

    Shared& shared;
    const std::string title;
    const int zoom;
    const bool smooth;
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
};

ViewThread::ViewThread(std::string title, int zoom, ScaleMode scale)
    : shared(std::make_unique<Shared>()),
      sdl(std::make_unique<SdlWindow>(*shared, std::move(title), zoom, scale)) {
    thread = std::thread([this] { run(); });
}

ViewThread::~ViewThread() {
    if (thread.joinable()) thread.join();
}

ViewThread::Opening ViewThread::waitUntilShown(const std::atomic<bool>& stop) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    // The display answers, then the window shows: each step has its bound (the window's own is
    // kept by the view's thread; the margin here only catches one stuck inside SDL).
    const auto connected = SteadyClock::now() + displayAnswerLimit;
    const auto shownBy = connected + displayAnswerLimit + std::chrono::seconds(1);
    for (;;) {
        if (s.phase == Phase::running) return Opening::shown;
        if (s.phase == Phase::failed) return Opening::failed;
        if (!s.lostText.empty()) { // the display went away while the window opened
            s.failureText = s.lostText;
            return Opening::failed;
        }
        if (stop.load()) return Opening::stopped;
        const auto now = SteadyClock::now();
        if (s.phase == Phase::starting && now >= connected) {
            s.failureText = "--window: the display " + s.displayText + " did not answer within " +
                            std::to_string(displayAnswerLimit.count()) + " s";
            return Opening::failed;
        }
        if (now >= shownBy) {
            s.failureText = s.notShownText();
            return Opening::failed;
        }
        s.changed.wait_for(lock, std::chrono::milliseconds(longestWaitMs));
    }
}

std::string ViewThread::failure() {
    std::lock_guard lock(shared->mutex);
    return shared->failureText;
}

std::string ViewThread::lost() {
    Shared& s = *shared;
    std::lock_guard lock(s.mutex);
    if (s.lostText.empty() && s.phase == Phase::running && !s.finished &&
        SteadyClock::now() - s.lastLoop > displayAnswerLimit)
        s.lostText = "--window: the display " + s.displayText + " stopped answering (nothing " +
                     "for " + std::to_string(displayAnswerLimit.count()) + " s)";
    return s.lostText;
}

bool ViewThread::end() {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    s.quit = true;
    s.changed.notify_all();
    if (!s.changed.wait_for(lock, viewEndLimit, [&s] { return s.finished; })) {
        lock.unlock();
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

bool ViewThread::sdlReleasable() {
    std::lock_guard lock(shared->mutex);
    return !shared->connectionLost;
}

void ViewThread::show(const FrameView& view, std::optional<SteadyClock::time_point> due) {
    std::lock_guard lock(shared->mutex);
    if (due) {
        shared->pictures.hold(view, *due);
    } else {
        shared->pictures.showNow(view);
        shared->changed.notify_all();
    }
}

void ViewThread::setWindowSize(FrameSize size) {
    std::lock_guard lock(shared->mutex);
    shared->windowSize = size;
}

void ViewThread::toggleFullScreen() {
    std::lock_guard lock(shared->mutex);
    shared->fullScreenWanted = !shared->fullScreenWanted;
    shared->changed.notify_all();
}

bool ViewThread::leaveFullScreen() {
    std::lock_guard lock(shared->mutex);
    if (!shared->fullScreenWanted) return false;
    shared->fullScreenWanted = false;
    shared->changed.notify_all();
    return true;
}

std::deque<InputEvent> ViewThread::takeInput(int ms) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(ms),
                       [&s] { return !s.input.empty() || !s.lostText.empty(); });
    std::deque<InputEvent> taken;
    taken.swap(s.input);
    return taken;
}

void ViewThread::run() {
    // A connection SDL opened for itself (not watched) that breaks here holds this thread
    // instead of ending the process; end() then leaves it.
    parkOnLoss([this] { shared->noteLoss(XLoss::connection); });
    if (sdl->open()) loop();
    sdl->close(sdlReleasable());
    {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->changed.notify_all();
}

void ViewThread::loop() {
    Shared& s = *shared;
    bool fullScreen = false;
    std::vector<std::uint32_t> frame;
    int width = 0, height = 0;
    for (;;) {
        sdl->handleEvents();
        const int heldDueMs = s.msUntilHeldFrameDue();
        const int waitMs = heldDueMs < 0 ? viewWaitMs : std::min(heldDueMs, viewWaitMs);
        bool fresh = false;
        bool fullScreenNow = fullScreen;
        {
            std::unique_lock lock(s.mutex);
            // A new frame wakes this at once; SDL's events wait for the next look.
            s.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
                return s.quit || !s.lostText.empty() || s.pictures.hasFresh() ||
                       s.fullScreenWanted != fullScreen;
            });
            s.lastLoop = SteadyClock::now();
            if (s.quit || !s.lostText.empty()) break;
            fullScreenNow = s.fullScreenWanted;
            s.pictures.takeDueHeld();
            if (s.pictures.hasFresh()) {
                s.pictures.takeFresh(frame, width, height);
                fresh = true;
            }
        }
        if (fullScreenNow != fullScreen) {
            fullScreen = fullScreenNow;
            sdl->setFullScreen(fullScreen);
        }
        if (fresh) sdl->draw(frame, width, height, fullScreen);
        sdl->offerSettledSize();
    }
}

} // namespace vishost
