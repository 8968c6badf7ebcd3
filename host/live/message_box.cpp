/*
 * Shows a caption and text in a fixed-size X11 window with an OK button, and blocks its caller
 * until the user answers, a stop is requested or the display is lost. The display opened for one
 * call is closed before that call returns. The window's layout is computed once from the font and
 * text, and both drawing and hit testing use those numbers. The wait alternates between emptying
 * Xlib's event queue and sleeping in poll on the X connection and, where there is one, the stop
 * descriptor.
 */
#include "message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "stop_signal.h"
#include "x_connection.h"

namespace vishost {

namespace {

constexpr int margin = 16;
// How often the wait looks at the stop flag when there is no stop descriptor to poll.
constexpr int stopCheckMs = 250;

// Begins with one empty line, so back() is valid from the first character. An empty text gives one
// empty line, and "a\n" gives two, the second empty but still taking up height.
std::vector<std::string> linesOf(const char* text) {
    std::vector<std::string> lines(1);
    for (const char* c = text; *c; ++c) {
        if (*c == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(*c);
    }
    return lines;
}

int textWidth(XFontStruct* font, const std::string& text) {
    return XTextWidth(font, text.data(), static_cast<int>(text.size()));
}

// Borrows the display, which must stay open until the destructor has freed the window, GC and font
// on it.
class Box {
  public:
    Box(Display* display, const char* caption, const char* text)
        : display(display), lines(linesOf(text)) {
        const int screen = DefaultScreen(display);
        font = XLoadQueryFont(display, "fixed");
        if (!font) font = XQueryFont(display, XGContextFromGC(DefaultGC(display, screen)));
        lineHeight = font->ascent + font->descent + 2;
        int widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, textWidth(font, line));
        buttonWidth = std::max(80, textWidth(font, "OK") + 32);
        buttonHeight = lineHeight + 10;
        // With a 200-pixel widest line, 15-pixel lines, two of them, and an 80 by 25 button, the
        // window is 232 by 103 and the button sits at (76, 62). The text ends at 46, one margin
        // above it.
        width = std::max(widest, buttonWidth) + 2 * margin;
        height = 3 * margin + static_cast<int>(lines.size()) * lineHeight + buttonHeight;
        buttonX = (width - buttonWidth) / 2;
        buttonY = height - margin - buttonHeight;

        const unsigned long black = BlackPixel(display, screen);
        const unsigned long white = WhitePixel(display, screen);
        window = XCreateSimpleWindow(
            display, RootWindow(display, screen), (DisplayWidth(display, screen) - width) / 2,
            (DisplayHeight(display, screen) - height) / 2, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 1, black, white);
        name(caption);
        // Having announced this protocol, the window gets a ClientMessage when the user closes it;
        // otherwise a window manager may cut the whole X connection.
        closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &closeAtom, 1);
        Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        // Format 32 makes Xlib read an array of longs, which an Atom matches in size even where
        // long has 64 bits.
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
        XSizeHints* hints = XAllocSizeHints();
        // Equal minimum and maximum ask the window manager to forbid resizing, since the layout is
        // never computed again.
        hints->flags = PPosition | PSize | PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
        // Selected before the window is mapped, so the first Expose, which triggers the first
        // drawing, is not missed.
        XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonReleaseMask);
        gc = XCreateGC(display, window, 0, nullptr);
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, black);
        XMapRaised(display, window);
        XFlush(display);
    }
    ~Box() {
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        XFreeFont(display, font);
        XFlush(display);
    }
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // Handles the events that came; true once the user answered.
    bool handleEvents() {
        // The queue is emptied before each wait: poll sees only the socket, not events Xlib has
        // already read from it.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case Expose:
                // The count tells how many Expose events still follow; one full redraw at the last
                // covers them all.
                if (event.xexpose.count == 0) draw();
                break;
            case KeyPress: {
                // Index 0 is the key without modifiers, so Shift or Caps Lock does not change the
                // match.
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape)
                    return true;
                break;
            }
            case ButtonRelease:
                if (event.xbutton.button == Button1 && onButton(event.xbutton.x, event.xbutton.y))
                    return true;
                break;
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == closeAtom) return true;
                break;
            default:
                break;
            }
        }
        return false;
    }

  private:
    // The title as both the old property (Latin-1) and the UTF-8 one that window managers show.
    void name(const char* caption) {
        XStoreName(display, window, caption);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(caption),
                        static_cast<int>(std::strlen(caption)));
    }

    bool onButton(int x, int y) const {
        return x >= buttonX && x < buttonX + buttonWidth && y >= buttonY &&
               y < buttonY + buttonHeight;
    }

    void draw() {
        // XDrawString takes the baseline, not the top: with an ascent of 11 the first line is
        // drawn at 27.
        int y = margin + font->ascent;
        for (const std::string& line : lines) {
            XDrawString(display, window, gc, margin, y, line.data(), static_cast<int>(line.size()));
            y += lineHeight;
        }
        XDrawRectangle(display, window, gc, buttonX, buttonY, static_cast<unsigned>(buttonWidth),
                       static_cast<unsigned>(buttonHeight));
        // Centres the label's ascent and descent in the button: 62 + (25 + 11 - 2) / 2 puts the
        // baseline at 79.
        XDrawString(display, window, gc, buttonX + (buttonWidth - textWidth(font, "OK")) / 2,
                    buttonY + (buttonHeight + font->ascent - font->descent) / 2, "OK", 2);
        XFlush(display);
    }

    Display* display;
    std::vector<std::string> lines;
    XFontStruct* font = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Atom closeAtom = 0;
    int lineHeight = 0, width = 0, height = 0;
    int buttonX = 0, buttonY = 0, buttonWidth = 0, buttonHeight = 0;
};

// Waits for the user or a stop; `lost` turns true when the server goes away.
BoxOutcome waitForAnswer(Display* display, Box& box, const bool& lost) {
    // A stop wins over an answer, and an answer already queued wins over a lost display. The loss
    // is checked after the events because handling them can be what reveals it.
    for (;;) {
        if (stopRequested()) return BoxOutcome::stopped;
        if (box.handleEvents()) return BoxOutcome::answered;
        if (lost) return BoxOutcome::noDisplay; // the text was perhaps never read
        pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopDescriptor(), POLLIN, 0}};
        // With a stop descriptor the poll can sleep without limit, as a stop wakes it; without one
        // it wakes every 250 ms to look at the flag.
        const nfds_t count = waits[1].fd >= 0 ? 2 : 1;
        // A signal interrupts the poll (EINTR); the loop then sees the stop.
        poll(waits, count, count == 2 ? -1 : stopCheckMs);
        if (waits[0].revents & (POLLHUP | POLLERR)) return BoxOutcome::noDisplay;
    }
}

} // namespace

BoxOutcome showMessageBox(const char* caption, const char* text) {
    Display* display = openDisplayWithin(nullptr, displayAnswerLimit).display;
    if (!display) return BoxOutcome::noDisplay;
    BoxOutcome outcome;
    {
        // A server that goes away ends the wait, not the process.
        bool lost = false;
        // Set before the box's first request and kept past XCloseDisplay, so it also covers a loss
        // while the box is built or torn down. The flag is declared first because the callback
        // refers to it.
        XConnectionWatch watch(display, [&lost](XLoss) { lost = true; });
        {
            // The inner scope destroys the box while its display is still open.
            Box box(display, caption, text);
            outcome = waitForAnswer(display, box, lost);
        }
        XCloseDisplay(display);
    }
    return outcome;
}

} // namespace vishost
