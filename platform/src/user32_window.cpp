// Window classes and windows: registration, creation with the messages sent inside it,
// rectangles from frame metrics, resizing, showing, user data and destruction.
#include "layer_state.h"
#include "user32_internal.h"
#include "window_dc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace layer {
namespace {

// No window grows beyond this, as on Windows, where the largest tracking size bounds it; it
// keeps a pixel buffer within 256 MB whatever size a caller asks for.
constexpr long maxWindowExtent = 8192;
// Used only for overlapped windows created with CW_USEDEFAULT. With the default metrics and a
// plain overlapped style, this outer size leaves a client area of 634 by 455.
constexpr int defaultX = 100, defaultY = 100, defaultWidth = 640, defaultHeight = 480;

// Classes are held through pointers so that a WindowClass keeps its address when the vector grows
// or shrinks; each WindowState points straight at its class. Atoms start at 0xC000, where Windows'
// string atoms start.
struct WindowSystem {
    std::vector<std::unique_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
};

// Built on first use, so it does not depend on the initialization order of other static objects.
WindowSystem& system() {
    static WindowSystem instance;
    return instance;
}

// ---- Frame metrics ----

constexpr int metricCount = 100;

// The frame of Windows' classic look at 96 dots per inch, which Wine reports too: a 19-pixel
// caption (18 plus its border line), a 16-pixel small caption.
std::array<int, metricCount> defaultMetrics() {
    // Zero-filled first, so a metric not listed below reads as 0.
    std::array<int, metricCount> values{};
    values[SM_CXSCREEN] = 1920;
    values[SM_CYSCREEN] = 1080;
    values[SM_CXVSCROLL] = 17;
    values[SM_CYCAPTION] = 19;
    values[SM_CXBORDER] = 1;
    values[SM_CYBORDER] = 1;
    values[SM_CXFIXEDFRAME] = 3;
    values[SM_CYFIXEDFRAME] = 3;
    values[SM_CXSIZEFRAME] = 4;
    values[SM_CYSIZEFRAME] = 4;
    values[SM_CYSMCAPTION] = 16;
    return values;
}

// The live table: setMetricValue changes it, and frameInsets reads it anew each time. A change
// alone resizes no existing window; its client area follows at the next updateClient.
std::array<int, metricCount>& metrics() {
    static std::array<int, metricCount> values = defaultMetrics();
    return values;
}

// ---- Classes ----

bool sameName(std::string_view a, const char* b) {
    // The lengths must match before the loop, which indexes both strings by b's length. Only ASCII
    // letters are folded, whatever the locale: "Button" equals "BUTTON", while bytes above 127
    // must be identical.
    std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The class of that name (or atom, passed as an integer resource) and instance.
std::vector<std::unique_ptr<WindowClass>>::iterator findClass(LPCSTR name, HINSTANCE instance) {
    // Yields end() when nothing matches. The iterator lasts only until the class list changes, so
    // callers must not keep it across a message, whose handler may register a class.
    auto& classes = system().classes;
    return std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
        if (c->instance != instance) return false;
        // This test must come before sameName: an atom passed as a name is a small integer, not a
        // pointer that can be read.
        if (IS_INTRESOURCE(name)) return c->atom == LOWORD(name);
        return sameName(c->name, name);
    });
}

// ---- Rectangles and pixels ----

long clampExtent(long value) {
    // A negative size becomes 0 and 10000 becomes 8192. The upper limit also lets both halves of
    // sizeParameter fit in 16 bits.
    return std::clamp(value, 0L, maxWindowExtent);
}

// Screen position of the client area's top left corner. A plain overlapped window at (100, 100)
// with default metrics has it at (103, 122).
POINT clientOrigin(const WindowState& window) {
    RECT insets = frameInsets(window.style, window.exStyle);
    return {window.windowRect.left + insets.left, window.windowRect.top + insets.top};
}

// Derives the client size from the outer rectangle and resizes the pixel buffer, keeping the
// overlap; returns whether the client size changed.
bool updateClient(WindowState& window) {
    RECT insets = frameInsets(window.style, window.exStyle);
    long outerWidth = window.windowRect.right - window.windowRect.left;
    long outerHeight = window.windowRect.bottom - window.windowRect.top;
    // A frame may be larger than the window: 10 pixels of height less insets of 22 and 3 would
    // give -15, which counts as 0.
    int width = static_cast<int>(std::max(0L, outerWidth - insets.left - insets.right));
    int height = static_cast<int>(std::max(0L, outerHeight - insets.top - insets.bottom));
    if (width == window.clientWidth && height == window.clientHeight) return false;
    // Pixels outside the kept overlap start as 0. The cast comes first so that the product is
    // computed in size_t.
    std::vector<std::uint32_t> next(static_cast<std::size_t>(width) * height, 0);
    int keptWidth = std::min(width, window.clientWidth);
    int keptHeight = std::min(height, window.clientHeight);
    // Rows are copied one at a time because the stride changes: going from width 100 to 150, row 2
    // moves from index 200 to index 300.
    for (int row = 0; row < keptHeight; ++row)
        std::copy_n(window.pixels.begin() + static_cast<std::ptrdiff_t>(row) * window.clientWidth,
                    keptWidth, next.begin() + static_cast<std::ptrdiff_t>(row) * width);
    // Buffer and sizes change together before the hooks run, so a hook finds them in agreement.
    // The old storage is freed on return, which leaves pointers taken earlier, such as those from
    // clientPixels, dangling.
    window.pixels.swap(next);
    window.clientWidth = width;
    window.clientHeight = height;
    runClientSizeHooks(window);
    return true;
}

LPARAM sizeParameter(const WindowState& window) {
    // Width in the low word, height in the high word: 634 by 455 gives 0x01C7027A.
    return MAKELPARAM(window.clientWidth, window.clientHeight);
}

LPARAM moveParameter(const WindowState& window) {
    // WM_MOVE carries the client area's origin, not the outer corner. Each coordinate is cut to 16
    // bits, so -5 travels as 0xFFFB and the receiver must sign-extend it.
    POINT origin = clientOrigin(window);
    return MAKELPARAM(origin.x, origin.y);
}

// Sends WM_SIZE then WM_MOVE, as the first showing of a window does.
void sendFirstSizeAndMove(HWND handle) {
    WindowState* window = findWindow(handle);
    if (!window) return;
    // Cleared before sending, so a handler that shows the window again does not start the pair a
    // second time.
    window->needsSize = false;
    sendMessage(handle, WM_SIZE, SIZE_RESTORED, sizeParameter(*window));
    // Looked up again because the WM_SIZE handler may have destroyed the window; if it moved it
    // instead, the new place is sent.
    if ((window = findWindow(handle))) sendMessage(handle, WM_MOVE, 0, moveParameter(*window));
}

} // namespace

// ---- Internal interface ----

int metricValue(int index) {
    return index >= 0 && index < metricCount ? metrics()[static_cast<std::size_t>(index)] : 0;
}

void setMetricValue(int index, int value) {
    if (index >= 0 && index < metricCount) metrics()[static_cast<std::size_t>(index)] = value;
}

void resetMetricValues() {
    metrics() = defaultMetrics();
}

DWORD effectiveStyle(DWORD style) {
    // Creation and AdjustWindowRectEx both go through this rule, so a computed rectangle matches
    // the frame the window gets.
    if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION | WS_CLIPSIBLINGS;
    return style;
}

RECT frameInsets(DWORD style, DWORD exStyle) {
    // Metrics set to odd negative values by a caller count as no frame at all.
    auto value = [](int index) { return std::max(0, metricValue(index)); };
    long x = 0, y = 0;
    // The order matters: WS_CAPTION contains both WS_BORDER and WS_DLGFRAME, so a captioned window
    // without a sizing frame must reach the fixed frame before the thin border is considered.
    if (style & WS_THICKFRAME) {
        x = value(SM_CXSIZEFRAME);
        y = value(SM_CYSIZEFRAME);
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        x = value(SM_CXFIXEDFRAME);
        y = value(SM_CYFIXEDFRAME);
    } else if (style & WS_BORDER) {
        x = value(SM_CXBORDER);
        y = value(SM_CYBORDER);
    }
    long caption = 0;
    // WS_CAPTION is two bits, so both must be present; a border or dialog frame alone adds no
    // caption.
    if ((style & WS_CAPTION) == WS_CAPTION)
        caption = value((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    // With default metrics, WS_CAPTION alone gives {3, 22, 3, 3}; adding WS_THICKFRAME gives {4,
    // 23, 4, 4}.
    return {x, y + caption, x, y};
}

bool showWindow(HWND handle, bool show) {
    WindowState* window = findWindow(handle);
    if (!window) return false;
    bool wasVisible = window->style & WS_VISIBLE;
    if (show != wasVisible) {
        // Sent before the style bit changes, so the handler still sees the old visibility. It may
        // also destroy the window, hence the new lookup before the style is written.
        sendMessage(handle, WM_SHOWWINDOW, show, 0);
        if (!(window = findWindow(handle))) return wasVisible;
        if (show) {
            window->style |= WS_VISIBLE;
        } else {
            window->style &= ~static_cast<DWORD>(WS_VISIBLE);
        }
    }
    if (show && window->needsSize) sendFirstSizeAndMove(handle);
    // Only a change from hidden to visible requests a repaint, and the window must have survived
    // the size and move handlers.
    if (show && !wasVisible && (window = findWindow(handle)))
        invalidateWindow(*window, nullptr, true);
    return wasVisible;
}

void destroyWindow(HWND handle) {
    WindowState* window = findWindow(handle);
    if (!window || window->destroying) return;
    // Set before any message goes out: a handler that calls DestroyWindow on the same window then
    // returns at the check above instead of recursing.
    window->destroying = true;
    window->style &= ~static_cast<DWORD>(WS_VISIBLE);

    // Owned windows go first, as on Windows.
    for (HWND other : windowsInOrder()) {
        // An entry may be gone by the time it is reached. If A owns B and B owns C, destroying B
        // has already removed C.
        WindowState* owned = findWindow(other);
        if (owned && owned->owner == handle) destroyWindow(other);
    }
    sendMessage(handle, WM_DESTROY, 0, 0);
    sendMessage(handle, WM_NCDESTROY, 0, 0);

    // The record stays while `destroying` is set, whatever the procedures did meanwhile.
    window = findWindow(handle);
    // Hooks, contexts and the queue are detached while the record still exists, since contexts
    // hold a plain pointer to it. Contexts from GetDC stay in the table without a window until the
    // program releases them.
    runDestroyHooks(*window);
    detachWindowDcs(*window);
    detachWindowFromQueue(handle);
    // Lets UnregisterClassA succeed once the last window of the class is gone.
    --window->windowClass->windows;
    // Windows created while this one was being destroyed lose their owner.
    for (HWND other : windowsInOrder())
        if (WindowState* w = findWindow(other); w->owner == handle) w->owner = nullptr;
    // Must follow every use of `window`, because the record leaves the table here.
    removeWindow(handle);
    handleReleased(HandleKind::Window);
}

} // namespace layer

using namespace layer;

// ---- Classes ----

ATOM WINAPI RegisterClassA(const WNDCLASSA* wndClass) {
    if (enterFallibleCall("RegisterClassA")) return 0;
    // The tests run in this order because the name's characters may be read only once it is known
    // to be a real pointer and not an atom.
    if (!wndClass || !wndClass->lpszClassName || IS_INTRESOURCE(wndClass->lpszClassName) ||
        !wndClass->lpszClassName[0] || std::strlen(wndClass->lpszClassName) > 255 ||
        !wndClass->lpfnWndProc) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& s = system();
    if (findClass(wndClass->lpszClassName, wndClass->hInstance) != s.classes.end()) {
        setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto windowClass = std::make_unique<WindowClass>();
    windowClass->name = wndClass->lpszClassName;
    windowClass->instance = wndClass->hInstance;
    windowClass->style = wndClass->style;
    // Each window copies this at creation, so replacing one window's procedure through
    // SetWindowLongA leaves the class and its other windows alone.
    windowClass->procedure = wndClass->lpfnWndProc;
    windowClass->atom = s.nextAtom;
    // After 0xFFFF the counter returns to 0xC000, so it stays within that range and never reaches
    // 0, the failure result.
    s.nextAtom = s.nextAtom == 0xFFFF ? 0xC000 : static_cast<ATOM>(s.nextAtom + 1);
    s.classes.push_back(std::move(windowClass));
    handleCreated(HandleKind::WindowClass);
    // Read through the list because `windowClass` is empty after the move.
    return s.classes.back()->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    enterCall("UnregisterClassA");
    WindowSystem& s = system();
    auto found = className ? findClass(className, instance) : s.classes.end();
    if (found == s.classes.end()) {
        setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows point at their class without owning it, so erasing it now would leave them with a
    // dangling pointer.
    if ((*found)->windows > 0) {
        setLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    s.classes.erase(found);
    handleReleased(HandleKind::WindowClass);
    return TRUE;
}

// ---- Windows ----

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    if (enterFallibleCall("CreateWindowExA")) return nullptr;
    WindowSystem& s = system();
    auto found = className ? findClass(className, instance) : s.classes.end();
    if (found == s.classes.end()) {
        setLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent && !findWindow(parent)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The reference outlives changes to the class list, unlike `found`: handlers run below may
    // register classes and make the vector reallocate.
    WindowClass& windowClass = **found;
    bool overlapped = !(style & (WS_CHILD | WS_POPUP));
    // CW_USEDEFAULT in x also stands for y, and in width for height (y and height may then
    // carry other meanings); only overlapped windows get defaults, the others get zeros.
    if (x == CW_USEDEFAULT) {
        x = overlapped ? defaultX : 0;
        y = overlapped ? defaultY : 0;
    }
    if (width == CW_USEDEFAULT) {
        width = overlapped ? defaultWidth : 0;
        height = overlapped ? defaultHeight : 0;
    }

    auto owned = std::make_unique<WindowState>();
    // Kept because ownership moves into addWindow, while the set-up below still needs the record.
    WindowState* window = owned.get();
    window->windowClass = &windowClass;
    window->procedure = windowClass.procedure;
    // Stored as hidden even when the caller asks for WS_VISIBLE, so that showWindow at the end
    // sees a real change and sends its messages.
    window->style = effectiveStyle(style) & ~static_cast<DWORD>(WS_VISIBLE);
    window->exStyle = exStyle;
    window->title = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
    window->windowRect = {x, y, x + clampExtent(width), y + clampExtent(height)};
    // Serves for child windows as well as owned ones, so destroyWindow takes both down with the
    // parent.
    window->owner = parent;
    window->instance = instance;
    window->thread = std::this_thread::get_id();
    HWND handle = addWindow(std::move(owned));
    if (!handle) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Counted before any message is sent, so a handler cannot unregister the class during
    // creation.
    ++windowClass.windows;
    handleCreated(HandleKind::Window);
    attachWindowToQueue(handle, window->thread);
    // Gives the window its client size and pixels before its procedure first runs. The private
    // context is opened next, so it too is ready for WM_NCCREATE; if that fails, acquireWindowDc
    // falls back to ordinary contexts.
    updateClient(*window);
    if (windowClass.style & CS_OWNDC) openPrivateDc(*window);

    // The procedure is told the final values, after defaults and clamping. CREATESTRUCTA lists
    // height before width and y before x.
    RECT& r = window->windowRect;
    CREATESTRUCTA create{param,
                         instance,
                         menu,
                         parent,
                         static_cast<int>(r.bottom - r.top),
                         static_cast<int>(r.right - r.left),
                         static_cast<int>(r.top),
                         static_cast<int>(r.left),
                         static_cast<LONG>(window->style),
                         windowName,
                         className,
                         exStyle};
    // Points at a local, so a procedure may use it only while handling the two creation messages.
    LPARAM createParameter = reinterpret_cast<LPARAM>(&create);
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1. The lookups catch a handler that destroys
    // the window yet reports success; WM_CREATE is not sent if the first step failed.
    bool created = sendMessage(handle, WM_NCCREATE, 0, createParameter) && findWindow(handle) &&
                   sendMessage(handle, WM_CREATE, 0, createParameter) != -1 && findWindow(handle);
    if (!created) {
        // Returns at once if the handler already destroyed the window; otherwise it undoes the
        // class count, queue and contexts.
        destroyWindow(handle);
        return nullptr;
    }
    // Tests the caller's argument, as the stored style had the bit removed.
    if (style & WS_VISIBLE) showWindow(handle, true);
    // A procedure may destroy its window while it is being shown.
    return findWindow(handle) ? handle : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window) {
    enterCall("DestroyWindow");
    if (!windowOrError(window)) return FALSE;
    destroyWindow(window);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
    enterCall("IsWindow");
    // Stays true during WM_DESTROY and WM_NCDESTROY, since the record is removed only after both.
    return findWindow(window) != nullptr;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
    enterCall("ShowWindow");
    if (!windowOrError(window)) return FALSE;
    // Every command except SW_HIDE just shows the window. The result is the earlier visibility,
    // not success.
    return showWindow(window, command != SW_HIDE);
}

BOOL WINAPI IsWindowVisible(HWND window) {
    enterCall("IsWindowVisible");
    WindowState* state = findWindow(window);
    return state && (state->style & WS_VISIBLE);
}

// The second handle is unnamed because stacking order is not changed here.
BOOL WINAPI SetWindowPos(HWND handle, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (enterFallibleCall("SetWindowPos")) return FALSE;
    WindowState* window = windowOrError(handle);
    if (!window) return FALSE;
    RECT before = window->windowRect;
    RECT after = before;
    if (!(flags & SWP_NOMOVE)) {
        after.left = x;
        after.top = y;
    }
    // The size is carried over to the new corner: {100, 100, 740, 580} moved to (0, 0) with
    // SWP_NOSIZE becomes {0, 0, 640, 480}.
    long width = (flags & SWP_NOSIZE) ? before.right - before.left : clampExtent(cx);
    long height = (flags & SWP_NOSIZE) ? before.bottom - before.top : clampExtent(cy);
    after.right = after.left + width;
    after.bottom = after.top + height;
    bool moved = after.left != before.left || after.top != before.top;
    window->windowRect = after;
    // True only if the client size changed; an outer change swallowed by the frame sends no
    // WM_SIZE.
    bool sized = updateClient(*window);
    // Windows (XP and later) drops the first show's WM_SIZE / WM_MOVE once a SetWindowPos has
    // changed the window: they would repeat what the window already knows.
    if (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) window->needsSize = false;

    // The client area's size and place are final before any message is sent, so a WM_SIZE
    // handler that reads the rectangles sees the new ones.
    if (flags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    // Runs after the show flag, so hiding wins if both are given.
    if (flags & SWP_HIDEWINDOW) window->style &= ~static_cast<DWORD>(WS_VISIBLE);
    if (moved) sendMessage(handle, WM_MOVE, 0, moveParameter(*window));
    // The WM_MOVE handler may have destroyed the window, so it is looked up again, as it is after
    // WM_SIZE.
    if (sized && (window = findWindow(handle))) {
        sendMessage(handle, WM_SIZE, SIZE_RESTORED, sizeParameter(*window));
    }
    if ((window = findWindow(handle)) && (window->style & WS_VISIBLE) &&
        (sized || (flags & SWP_SHOWWINDOW)))
        invalidateWindow(*window, nullptr, true);
    return TRUE;
}

namespace {

// Writes one of a window's rectangles, chosen by `pick`; the shared checks of both queries.
template <typename Pick>
BOOL readWindowRect(const char* function, HWND handle, LPRECT rect, Pick pick) {
    if (enterFallibleCall(function)) return FALSE;
    WindowState* window = windowOrError(handle);
    if (!window) return FALSE;
    // Checked after the handle, so a bad handle is reported first when both are wrong.
    if (!rect) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = pick(*window);
    return TRUE;
}

} // namespace

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
    return readWindowRect("GetClientRect", handle, rect, [](const WindowState& window) {
        // Client coordinates start at 0, so right and bottom are the width and height.
        return RECT{0, 0, window.clientWidth, window.clientHeight};
    });
}

BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect) {
    return readWindowRect("GetWindowRect", handle, rect,
                          [](const WindowState& window) { return window.windowRect; });
}

// Menu bars do not exist in this layer: `menu` adds nothing.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
    enterCall("AdjustWindowRectEx");
    if (!rect) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Grows a client rectangle outward, the reverse of updateClient: {0, 0, 634, 455} with style 0
    // becomes {-3, -22, 637, 458}, which is 640 by 480.
    RECT insets = frameInsets(effectiveStyle(style), exStyle);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

LONG WINAPI SetWindowLongA(HWND handle, int index, LONG value) {
    enterCall("SetWindowLongA");
    WindowState* window = windowOrError(handle);
    if (!window) return 0;
    LONG previous = 0;
    switch (index) {
    case GWL_USERDATA:
        previous = window->userData;
        window->userData = value;
        return previous;
    case GWL_WNDPROC:
        // A null procedure is refused, leaving the old one in place, and ends in the error below.
        if (!value) break;
        // The procedure travels as a LONG, so pointers must fit in that type.
        previous = reinterpret_cast<LONG>(window->procedure);
        window->procedure = reinterpret_cast<WNDPROC>(value);
        return previous;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        // A reference lets both styles share the code below; `previous` must be read before it is
        // overwritten.
        DWORD& field = index == GWL_STYLE ? window->style : window->exStyle;
        previous = static_cast<LONG>(field);
        // Visibility changes only through ShowWindow / SetWindowPos here.
        DWORD visible = window->style & WS_VISIBLE;
        field = static_cast<DWORD>(value);
        if (index == GWL_STYLE) window->style = (window->style & ~WS_VISIBLE) | visible;
        // The outer rectangle stays while the frame may change: 640 by 480 going from a plain
        // caption to no frame grows the client area from 634 by 455 to the full size. Size hooks
        // run, but no WM_SIZE is sent.
        updateClient(*window);
        return previous;
    }
    }
    setLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI GetWindowLongA(HWND handle, int index) {
    enterCall("GetWindowLongA");
    WindowState* window = windowOrError(handle);
    if (!window) return 0;
    switch (index) {
    case GWL_USERDATA:
        return window->userData;
    case GWL_WNDPROC:
        return reinterpret_cast<LONG>(window->procedure);
    case GWL_STYLE:
        return static_cast<LONG>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(window->exStyle);
    }
    setLastError(ERROR_INVALID_INDEX);
    return 0;
}

HWND WINAPI GetWindow(HWND handle, UINT command) {
    enterCall("GetWindow");
    WindowState* window = windowOrError(handle);
    if (!window) return nullptr;
    if (command != GW_OWNER) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null without an error set here means that the window has no owner.
    return window->owner;
}

int WINAPI GetWindowTextA(HWND handle, LPSTR text, int maxCount) {
    enterCall("GetWindowTextA");
    WindowState* window = windowOrError(handle);
    if (!window) return 0;
    if (!text || maxCount <= 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One place is kept for the terminator, so "Hello" with maxCount 4 yields "Hel" and 3. The
    // check above must come first: a maxCount of 0 would turn into a huge length here.
    std::size_t length = std::min(window->title.size(), static_cast<std::size_t>(maxCount - 1));
    std::memcpy(text, window->title.data(), length);
    text[length] = '\0';
    return static_cast<int>(length);
}

int WINAPI GetSystemMetrics(int index) {
    enterCall("GetSystemMetrics");
    // An index outside the table gives 0 and sets no error here.
    return metricValue(index);
}
