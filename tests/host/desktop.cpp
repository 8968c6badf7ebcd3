// GoogleTest (in the folder helper) before Xlib, whose macros (None, Bool) clash with it.
#include "temporary_folder.h"

#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vishost::test {

namespace fs = std::filesystem;

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep. The wait can overrun the limit by one 20 ms sleep plus the
// time the condition itself takes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Xlib's default handler ends the process; a window that vanished mid-query is no reason to.
int ignoreXError(Display*, XErrorEvent*) {
    // Xlib ignores this value. Returning at all is what matters: the failed call then reports
    // through its own result, which the callers here check.
    return 0;
}

bool socketListening(const std::string& path) {
    sockaddr_un address{};
    // The path must fit together with its terminating zero, which the copy below includes. A path
    // of exactly the array's size is therefore refused.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket file can exist before anyone accepts on it. Only a successful connect shows a
    // listener, and the connection is dropped straight away.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Prefers _NET_WM_NAME and falls back to WM_NAME when the first is missing or empty. A window with
// neither gives an empty string.
std::string windowTitle(Display* display, Window window) {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    // Xlib counts the requested length in 32-bit units, so 1024 reads up to 4096 bytes of title.
    // The returned count is in items of the property's own format, which for text are bytes.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Depth first, a window before its children. The descent is needed because a window manager such
// as openbox puts a client's window inside a frame of its own, so it is no longer a direct child
// of the root.
Window searchTree(Display* display, Window window, const std::string& title) {
    XWindowAttributes attributes;
    // The title is compared first, so attributes are fetched only for a match. A match that is not
    // viewable does not end the search: its children and siblings are still visited.
    if (windowTitle(display, window) == title &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        return window;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window that vanished since its parent was listed fails here and counts as no match.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = searchTree(display, children[i], title);
    if (children) XFree(children);
    return found;
}

} // namespace

vis::test::ProgramLaunch desktopLaunch(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& environment,
                                       const std::string& logPath) {
    vis::test::ProgramLaunch launch = vis::test::loggedLaunch(argv, logPath);
    launch.endsWithTest = true;
    for (const auto& [name, value] : environment) {
        if (value.empty())
            launch.unset.push_back(name);
        else
            launch.environment.emplace_back(name, value);
    }
    return launch;
}

// Each early return leaves `display` null, which is how ready() reports the failure. The steps
// depend on each other: server, display number, connection, then the window manager.
XServer::XServer(bool windowManager) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    server.emplace(desktopLaunch({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                  "0", "1280x1024x24", "-nolisten", "tcp"}));
    // Xvfb holds its own copy of the write end. With this one closed, a server that dies before
    // writing its number gives end of file at once instead of using up the poll's 10 s.
    close(fds[1]);
    // Collects the digits up to the newline, one byte at a time: "99" and a newline become display
    // ":99". A timeout or end of file before the first digit leaves it empty.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    displayName = ":" + number;
    // The handler is process-wide, so it covers every later query on this connection, including
    // those on windows that other programs destroy.
    XSetErrorHandler(ignoreXError);
    waitUntil([&] { return (display = XOpenDisplay(displayName.c_str())) != nullptr; },
              std::chrono::seconds(10));
    if (!display || !windowManager) return;
    manager.emplace(desktopLaunch({"openbox", "--sm-disable"}, {{"DISPLAY", displayName}}));
    // A managing openbox names itself on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managing = waitUntil(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data);
            if (data) XFree(data);
            // The count stays 0 while the property does not exist, and becomes 1 once it holds its
            // single window id.
            return count == 1;
        },
        std::chrono::seconds(10));
    // openbox names itself before it has finished starting, and a window mapped meanwhile may
    // never be managed (nor mapped: SDL then waits for it for ever). Probe windows of our own,
    // one after the other until openbox frames one, show that it manages new windows now.
    bool framing = false;
    const Window root = DefaultRootWindow(display);
    // At most 30 probes of 300 ms each, so about 9 s. If openbox never named itself the loop is
    // skipped and `framing` stays false.
    for (int attempt = 0; managing && !framing && attempt < 30; ++attempt) {
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 8, 8, 0, 0, 0);
        XMapWindow(display, probe);
        framing = waitUntil(
            [&] {
                Window rootOf = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(display, probe, &rootOf, &parent, &children, &count)) return false;
                if (children) XFree(children);
                // An unmanaged window remains a child of the root. A new parent means openbox has
                // put its frame around the probe.
                return parent != root;
            },
            std::chrono::milliseconds(300));
        XDestroyWindow(display, probe);
        XSync(display, False);
    }
    // Closing the connection makes ready() false, although both processes stay up until the
    // destructor ends them.
    if (!framing) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

XServer::~XServer() {
    if (display) XCloseDisplay(display);
    // The manager goes before the server, so openbox can end in order while its display still
    // exists.
    for (auto* process : {&manager, &server}) {
        if (!*process) continue;
        (*process)->signal(SIGTERM);
        (*process)->waitFor(std::chrono::seconds(5));
    }
}

void XServer::kill() {
    // Xlib ends the whole process when it finds a connection broken, so the test's own must be
    // closed before the server dies. Nulling it also keeps the destructor from closing it twice.
    if (display) XCloseDisplay(display);
    display = nullptr;
    if (!server) return;
    server->signal(SIGKILL);
    server->waitFor(std::chrono::seconds(5));
}

Window findWindow(Display* display, const std::string& title) {
    return searchTree(display, DefaultRootWindow(display), title);
}

Window awaitWindow(Display* display, const std::string& title, const std::atomic<bool>& runOver,
                   std::chrono::milliseconds limit) {
    Window window = 0;
    // `runOver` is read first, so a finished run ends the wait without another search and the
    // result stays 0.
    waitUntil([&] { return runOver || (window = findWindow(display, title)) != 0; }, limit);
    return window;
}

Picture grabWindow(Display* display, Window window) {
    Picture picture;
    XWindowAttributes attributes;
    // The X server refuses to read an unmapped window, so that case returns an empty picture
    // early. The window can still go before the next call, hence the null check after it.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return picture;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    // The pixels are row-major: in a picture 100 wide, x 5 of row 2 is at index 205. The mask
    // below clears the byte above the 24 colour bits.
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[static_cast<std::size_t>(y) * picture.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return picture;
}

void typeKey(Display* display, Window window, KeySym key) {
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    XGetWindowAttributes(display, window, &attributes);
    // XTest moves the pointer in root coordinates, so the window's centre is translated first: a
    // 400 x 300 window at (100, 50) gives (300, 200).
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled the motion and the focus change, so that the key goes to
    // this window.
    XSync(display, False);
    // A key symbol is turned into the physical key that carries it. No modifier is pressed, so a
    // symbol that needs Shift would arrive as the key's unshifted one.
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
}

WestonServer::WestonServer(bool seat) {
    if (access("/usr/bin/weston", X_OK) != 0) return;
    // A runtime folder as the compositor wants it: short (its socket is inside) and the user's
    // alone.
    runtime = vis::test::freshFolder("vishost-weston", vis::test::FolderNaming::brief);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> command = {"weston", "--backend=headless-backend.so", "--use-pixman",
                                        "--debug", "--socket=" + socket};
    if (seat) command.push_back(std::string("--modules=") + WESTON_SEAT_PATH);
    server.emplace(desktopLaunch(
        command, {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
        runtime + "/weston.log"));
    // The server counts as ready only when its socket accepts a connection; the file's mere
    // presence is not enough.
    listening = waitUntil([&] { return socketListening(runtime + "/" + socket); },
                          std::chrono::seconds(10));
}

WestonServer::~WestonServer() {
    if (server) {
        server->signal(SIGTERM);
        server->waitFor(std::chrono::seconds(5));
    }
    // Removed only after the wait above, since the compositor's socket and log are in this folder.
    // The name is empty if the constructor returned early.
    if (!runtime.empty()) fs::remove_all(runtime);
}

Picture WestonServer::screenshot() {
    const fs::path folder = fs::path(runtime) / "shots";
    // Old shots are cleared so that the PNG found below can only be from this call.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // weston-screenshooter writes wayland-screenshot-<time>.png into its working folder.
    ProgramProcess shooter(desktopLaunch(
        {"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.string()},
        {{"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", socket}, {"DISPLAY", ""}}));
    // An expired deadline gives no exit code, which compares unequal to 0, so a hang and a failure
    // both return an empty picture.
    if (shooter.waitFor(std::chrono::seconds(10)) != 0) return {};
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") return readPng(entry.path().string());
    return {};
}

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // libpng converts to whatever format is set between its two read calls, so every file arrives
    // as three bytes a pixel. With no background given, transparent parts are composed onto the
    // buffer, which the vector has filled with zeros: black.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    // Rows are packed without padding, so pixel i starts at byte 3i: bytes 0x12, 0x34, 0x56 become
    // 0x123456.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint32_t>(bytes[i * 3] << 16 | bytes[i * 3 + 1] << 8 |
                                                       bytes[i * 3 + 2]);
    return picture;
}

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before the change, since setenv may invalidate getenv's pointer.
        // No value records that the variable was not set.
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved) {
        // Tests for presence, not for emptiness: a variable that was set to an empty string gets
        // that back instead of being removed.
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

} // namespace vishost::test
