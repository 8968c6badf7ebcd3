// Sent and posted messages: each thread's queue with its quit flag, message retrieval with
// WM_PAINT synthesised for invalid windows once the queue is empty, painting, the default
// window procedure and the journal of the messages handed to window procedures.
#include "layer_state.h"
#include "user32_internal.h"
#include "window_dc.h"

#include <vislayer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace layer {
namespace {

// Shared state: Queues::mutex guards every field. The quit request is a flag and not an entry in
// `posted`, so that it can be handed out after the posted messages whatever order the two arrived
// in.
struct ThreadQueue {
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    std::uint64_t postCount = 0; // lets a waiting reader see that something arrived
};

// One mutex and one condition variable serve all threads. An entry in `byThread` comes into being
// on first use, so a thread may be posted to before it has ever read its queue.
struct Queues {
    std::mutex mutex;
    std::condition_variable arrived;
    std::unordered_map<std::thread::id, ThreadQueue> byThread;
    std::unordered_map<HWND, std::thread::id> windowThreads;
};

Queues& queues() {
    static Queues instance;
    return instance;
}

// `on` is atomic so that a delivery can test it without the lock; `delivered` is touched only with
// the mutex held.
struct MessageJournal {
    std::mutex mutex;
    std::atomic<bool> on{false};
    std::vector<vislayer::DeliveredMessage> delivered;
};

MessageJournal& deliveries() {
    static MessageJournal instance;
    return instance;
}

// The first test keeps deliveries free of the lock while the journal is off. The second, under the
// lock, catches a journal switched off in between, so nothing is added once
// setMessageJournal(false) has returned.
void recordDelivery(const vislayer::DeliveredMessage& message) {
    MessageJournal& j = deliveries();
    if (!j.on.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(j.mutex);
    if (j.on) j.delivered.push_back(message);
}

// Milliseconds of a steady clock, which setting the system time does not disturb. The cast keeps
// the low 32 bits, so the value wraps to 0 about every 49.7 days: compare times by unsigned
// difference.
DWORD messageTime() {
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Filter {
    HWND window;
    UINT first;
    UINT last;

    // A range of 0 to 0 means no limit; otherwise both ends are included.
    bool accepts(UINT message) const {
        return (first == 0 && last == 0) || (message >= first && message <= last);
    }
    // With a window given, messages posted to no window (null hwnd) are passed over and stay
    // queued.
    bool accepts(const MSG& msg) const {
        return (!window || msg.hwnd == window) && accepts(msg.message);
    }
};

// Takes (or, without `remove`, copies) the next posted message or quit request that the
// filter accepts; called with the mutex held.
bool takePosted(ThreadQueue& queue, const Filter& filter, bool remove, MSG& out) {
    // The oldest accepted message is taken even from the middle of the queue; those passed over
    // keep their order.
    auto found = std::find_if(queue.posted.begin(), queue.posted.end(),
                              [&](const MSG& msg) { return filter.accepts(msg); });
    if (found != queue.posted.end()) {
        out = *found;
        if (remove) queue.posted.erase(found);
        return true;
    }
    // Reached only when no posted message passes the filter. Just the message range is tested,
    // since a quit request belongs to the thread and a window filter must not hold it back.
    if (queue.quit && filter.accepts(WM_QUIT)) {
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, messageTime(), {}};
        if (remove) queue.quit = false;
        return true;
    }
    return false;
}

// A WM_PAINT for the first visible, invalid window of this thread that the filter accepts.
bool synthesisePaint(const Filter& filter, MSG& out) {
    if (!filter.accepts(WM_PAINT)) return false;
    std::thread::id self = std::this_thread::get_id();
    for (HWND handle : windowsInOrder()) {
        WindowState* window = findWindow(handle);
        if (window->thread != self || !window->needsPaint || !(window->style & WS_VISIBLE))
            continue;
        if (filter.window && filter.window != handle) continue;
        // The window stays invalid here, whether or not the caller removes messages: the same
        // WM_PAINT comes back on each retrieval until something validates the window.
        out = MSG{handle, WM_PAINT, 0, 0, messageTime(), {}};
        return true;
    }
    return false;
}

// One retrieval: posted messages first, then the quit request, then painting. With `wait`
// it blocks until a message arrives.
bool retrieve(const Filter& filter, bool remove, bool wait, MSG& out) {
    Queues& q = queues();
    std::thread::id self = std::this_thread::get_id();
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(q.mutex);
            ThreadQueue& queue = q.byThread[self];
            if (takePosted(queue, filter, remove, out)) return true;
            // Noted under the same lock as the search, so that a post after it cannot be missed.
            // If `seen` is 5 and a message arrives while painting is looked at, the count is 6 and
            // the wait below ends at once.
            seen = queue.postCount;
        }
        if (synthesisePaint(filter, out)) return true;
        if (!wait) return false;
        std::unique_lock lock(q.mutex);
        // Any new arrival ends the wait, even one the filter rejects; the loop then searches again
        // and notes the new count.
        q.arrived.wait(lock, [&] { return q.byThread[self].postCount != seen; });
    }
}

void post(std::thread::id thread, const MSG& msg) {
    Queues& q = queues();
    {
        std::lock_guard lock(q.mutex);
        ThreadQueue& queue = q.byThread[thread];
        queue.posted.push_back(msg);
        ++queue.postCount;
    }
    // Readers of all threads wait on the one condition variable, so waking a single one might wake
    // the wrong thread and leave the right one asleep.
    q.arrived.notify_all();
}

// Leaves needsErase alone: an erase that is still due waits for the next beginPaint.
void validate(WindowState& window) {
    window.needsPaint = false;
    window.invalidRect = {};
}

// BeginPaint without the journal: erases when due, validates, and gives the window's context.
HDC beginPaint(HWND handle, PAINTSTRUCT& paint) {
    WindowState* window = findWindow(handle);
    if (!window) return nullptr;
    // Taken before anything changes, so that a failure leaves the window invalid and its painting
    // still due.
    HDC dc = acquireWindowDc(*window);
    if (!dc) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    paint = PAINTSTRUCT{};
    paint.hdc = dc;
    // Must be read before validate() empties it; a window with nothing invalid gets an empty
    // rectangle.
    paint.rcPaint = window->needsPaint ? window->invalidRect : RECT{};
    bool erase = window->needsErase;
    // The state is cleared before WM_ERASEBKGND goes out, so that an invalidation made by the
    // procedure is kept. The procedure may also destroy the window, so `window` is not used after
    // the send.
    validate(*window);
    window->needsErase = false;
    if (erase)
        paint.fErase = sendMessage(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    return dc;
}

// A common context goes back; a private one stays with its window.
void endPaint(const PAINTSTRUCT& paint) {
    releaseWindowDc(paint.hdc);
}

} // namespace

// Runs the procedure directly on the calling thread, past any queue. The delivery is recorded
// before the call, so messages the procedure itself sends follow their cause in the journal.
LRESULT sendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState* window = findWindow(handle);
    if (!window || !window->procedure) return 0;
    recordDelivery({handle, message, wParam, lParam});
    return window->procedure(handle, message, wParam, lParam);
}

void attachWindowToQueue(HWND window, std::thread::id thread) {
    std::lock_guard lock(queues().mutex);
    queues().windowThreads[window] = thread;
}

void detachWindowFromQueue(HWND window) {
    std::lock_guard lock(queues().mutex);
    queues().windowThreads.erase(window);
}

// Clips to the client area, then grows the invalid area to one bounding box. In a 100 by 50 client
// area, {80, -10, 150, 20} becomes {80, 0, 100, 20}; joined with an invalid {0, 0, 10, 10} it
// gives {0, 0, 100, 20}, which also covers the gap between them.
void invalidateWindow(WindowState& window, const RECT* rect, bool erase) {
    RECT area{0, 0, window.clientWidth, window.clientHeight};
    if (rect) {
        area.left = std::max(area.left, rect->left);
        area.top = std::max(area.top, rect->top);
        area.right = std::min(area.right, rect->right);
        area.bottom = std::min(area.bottom, rect->bottom);
    }
    // An empty or wholly outside rectangle changes nothing, not even the erase flag.
    if (area.left >= area.right || area.top >= area.bottom) return;
    if (window.needsPaint) {
        RECT& r = window.invalidRect;
        area = {std::min(r.left, area.left), std::min(r.top, area.top),
                std::max(r.right, area.right), std::max(r.bottom, area.bottom)};
    }
    window.invalidRect = area;
    window.needsPaint = true;
    // Once asked for, an erase stays due, even if later calls pass false.
    window.needsErase = window.needsErase || erase;
}

} // namespace layer

using namespace layer;

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    enterCall("SendMessageA");
    if (!windowOrError(window)) return 0;
    return sendMessage(window, message, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (enterFallibleCall("PostMessageA")) return FALSE;
    std::thread::id thread = std::this_thread::get_id();
    // The lookup goes through the queue's own map, since the window records belong to another
    // thread when the caller is not the window's. The lock ends with this block because post()
    // takes the same mutex, which is not recursive.
    if (window) {
        std::lock_guard lock(queues().mutex);
        auto found = queues().windowThreads.find(window);
        if (found == queues().windowThreads.end()) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = found->second;
    }
    post(thread, MSG{window, message, wParam, lParam, messageTime(), {}});
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    enterCall("PostQuitMessage");
    Queues& q = queues();
    {
        std::lock_guard lock(q.mutex);
        ThreadQueue& queue = q.byThread[std::this_thread::get_id()];
        queue.quit = true;
        queue.quitCode = exitCode;
        // Counts as an arrival, or a reader already waiting would sleep through the request. A
        // second call before retrieval just replaces the exit code.
        ++queue.postCount;
    }
    q.arrived.notify_all();
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                         UINT removeMessage) {
    enterCall("PeekMessageA");
    if (!msg) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window && !windowOrError(window)) return FALSE;
    // Unlike GetMessageA, this returns TRUE for WM_QUIT too; the caller must look at the message
    // itself.
    return retrieve({window, filterMin, filterMax}, removeMessage & PM_REMOVE, false, *msg);
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    enterCall("GetMessageA");
    if (!msg) {
        setLastError(ERROR_INVALID_PARAMETER);
        // Three results are possible: -1 on bad arguments, 0 on WM_QUIT, otherwise 1. A loop that
        // tests only for non-zero goes on after an error.
        return -1;
    }
    if (window && !windowOrError(window)) return -1;
    retrieve({window, filterMin, filterMax}, true, true, *msg);
    return msg->message != WM_QUIT;
}

// No keyboard layout here: key messages are reported as translated, but no WM_CHAR follows.
BOOL WINAPI TranslateMessage(const MSG* msg) {
    enterCall("TranslateMessage");
    if (!msg) return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        return TRUE;
    }
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    enterCall("DispatchMessageA");
    if (!msg) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Messages posted to the thread, and WM_QUIT, have no window and end here without an error.
    if (!msg->hwnd) return 0;
    if (!windowOrError(msg->hwnd)) return 0;
    LRESULT result = sendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // A procedure that did not validate would otherwise get WM_PAINT forever.
    if (msg->message == WM_PAINT)
        if (WindowState* window = findWindow(msg->hwnd)) validate(*window);
    return result;
}

BOOL WINAPI InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
    enterCall("InvalidateRect");
    if (!handle) {
        // A null handle invalidates the whole client area of each window of the calling thread;
        // `rect` is ignored.
        for (HWND each : windowsInOrder())
            if (WindowState* window = findWindow(each);
                window->thread == std::this_thread::get_id())
                invalidateWindow(*window, nullptr, erase);
        return TRUE;
    }
    WindowState* window = windowOrError(handle);
    if (!window) return FALSE;
    invalidateWindow(*window, rect, erase);
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND handle) {
    enterCall("UpdateWindow");
    WindowState* window = windowOrError(handle);
    if (!window) return FALSE;
    // A hidden window is sent nothing and stays invalid, so its painting is still due when it is
    // shown.
    if (window->needsPaint && (window->style & WS_VISIBLE)) {
        sendMessage(handle, WM_PAINT, 0, 0);
        // Looked up again because the procedure may have destroyed the window.
        if ((window = findWindow(handle))) validate(*window);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (enterFallibleCall("BeginPaint")) return nullptr;
    if (!windowOrError(window)) return nullptr;
    if (!paint) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return beginPaint(window, *paint);
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* paint) {
    enterCall("EndPaint");
    if (paint) endPaint(*paint);
    return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
    enterCall("DefWindowProcA");
    if (!windowOrError(window)) return 0;
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        destroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // Painting nothing still validates the window and sends a due WM_ERASEBKGND. The internal
        // pair is used so that no BeginPaint or EndPaint call of the plug-in's is noted.
        if (beginPaint(window, paint)) endPaint(paint);
        return 0;
    }
    }
    // Everything else, WM_ERASEBKGND included (there are no brushes to erase with): nothing.
    return 0;
}

namespace vislayer {

// Switching off keeps what was recorded; only clearMessageJournal empties it.
void setMessageJournal(bool on) {
    std::lock_guard lock(layer::deliveries().mutex);
    layer::deliveries().on = on;
}

// Returns a copy made under the lock, so later deliveries do not change what the caller holds.
std::vector<DeliveredMessage> messageJournal() {
    std::lock_guard lock(layer::deliveries().mutex);
    return layer::deliveries().delivered;
}

void clearMessageJournal() {
    std::lock_guard lock(layer::deliveries().mutex);
    layer::deliveries().delivered.clear();
}

} // namespace vislayer
