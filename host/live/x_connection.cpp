#include "x_connection.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vishost {

namespace {

struct Watched {
    Display* display;
    Window window = 0;
    std::function<void(XLoss)> lost;
    bool told = false;
};

struct Watches {
    std::mutex mutex;
    std::vector<Watched> all;
};

Watches& watches() {
    static Watches instance;
    return instance;
}

XIOErrorHandler previousIOHandler = nullptr;
thread_local std::function<void()> parkedLoss;

// Whether `display` is watched; tells its watcher about `loss` once. `window`: the window the
// failed request named, for a loss of kind window.
bool tellWatcher(Display* display, XLoss loss, Window window = 0) {
    std::function<void(XLoss)> lost;
    {
        std::lock_guard lock(watches().mutex);
        auto found = std::find_if(watches().all.begin(), watches().all.end(),
                                  [&](const Watched& w) { return w.display == display; });
        if (found == watches().all.end()) return false;
        if (loss == XLoss::window && (found->window == 0 || found->window != window)) return true;
        if (found->told || !found->lost) return true;
        found->told = true;
        lost = found->lost;
    }
    lost(loss);
    return true;
}

// Never ends the process: Xlib's default would, on whichever thread read the error, also for
// a request SDL made on a connection of its own (a wakeup sent to a window just destroyed).
int onRefusedRequest(Display* display, XErrorEvent* error) {
    const bool windowGone = error->error_code == BadWindow || error->error_code == BadDrawable;
    tellWatcher(display, XLoss::window, windowGone ? error->resourceid : 0);
    return 0;
}

int onBrokenConnection(Display* display) {
    if (tellWatcher(display, XLoss::connection)) return 0; // its exit handler returns too
    if (parkedLoss) {
        parkedLoss();
        // Returning would end the process; the thread's owner has given up on it.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Xlib's own says so and ends the process.
    return previousIOHandler ? previousIOHandler(display) : 0;
}

// Xlib's last word on a broken connection ends the process; on ours it lets the call return.
void keepRunning(Display*, void*) {}

} // namespace

XConnectionWatch::XConnectionWatch(Display* display, std::function<void(XLoss)> lost)
    : display(display) {
    installXErrorHandlers();
    XSetIOErrorExitHandler(display, keepRunning, nullptr);
    std::lock_guard lock(watches().mutex);
    watches().all.push_back(Watched{display, 0, std::move(lost)});
}

XConnectionWatch::~XConnectionWatch() {
    std::lock_guard lock(watches().mutex);
    std::erase_if(watches().all, [&](const Watched& w) { return w.display == display; });
}

void XConnectionWatch::watchWindow(Window window) {
    std::lock_guard lock(watches().mutex);
    for (Watched& w : watches().all)
        if (w.display == display) w.window = window;
}

void installXErrorHandlers() {
    // Once: SDL chains its own handler to the one it finds, so installing ours again while SDL
    // runs would make each call the other.
    static std::once_flag installed;
    std::call_once(installed, [] {
        XSetErrorHandler(onRefusedRequest);
        previousIOHandler = XSetIOErrorHandler(onBrokenConnection);
    });
}

void parkOnLoss(std::function<void()> lost) {
    installXErrorHandlers();
    parkedLoss = std::move(lost);
}

OpenedDisplay openDisplayWithin(const char* name, std::chrono::milliseconds limit) {
    struct Opening {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        Display* display = nullptr;
        std::string name;
        bool named = false;
    };
    auto opening = std::make_shared<Opening>();
    opening->named = name != nullptr;
    if (name) opening->name = name;
    installXErrorHandlers();
    std::thread([opening] {
        Display* display = XOpenDisplay(opening->named ? opening->name.c_str() : nullptr);
        std::lock_guard lock(opening->mutex);
        if (opening->abandoned) {
            if (display) {
                XConnectionWatch quiet(display);
                XCloseDisplay(display);
            }
            return;
        }
        opening->display = display;
        opening->finished = true;
        opening->done.notify_all();
    }).detach();
    std::unique_lock lock(opening->mutex);
    if (!opening->done.wait_for(lock, limit, [&] { return opening->finished; })) {
        opening->abandoned = true;
        return {nullptr, true};
    }
    return {opening->display, false};
}

std::string displayName() {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? name : "(unset)";
}

} // namespace vishost
