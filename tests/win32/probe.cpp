// A tiny stand-in for the player on Windows: it owns a window, loads a plug-in library, lists
// its modules and runs them over a spectrum file, writing each frame's client pixels as raw
// RGB24 and printing what a test needs to check: window rectangles, the messages that reach
// the player's window and every message box, which it answers with OK.
//
//   probe PLUGIN.dll --list
//   probe PLUGIN.dll [--module LIST] [--spectrum FILE] [--frames N] [--out FILE.rgb]
//                    [--key VK] [--type VK] [--config] [--occupy-class NAME]
//                    [--seed N] [--depth-bits N] [--gl-log FILE] [--windows-first-show]
//
// LIST is module indices separated by commas, run one after another in this process
// (init, frames, quit each). What the plug-in DLL imports can be steered, to compare it with
// the Linux build: --seed N makes its C runtime's time() return N; --depth-bits N asks for that
// depth buffer when its pixel format request names none; --gl-log FILE logs its OpenGL calls
// (gl_call_log.h); --windows-first-show holds back the WM_SIZE / WM_MOVE that Wine sends at the
// first ShowWindow of a window that a SetWindowPos changed before, which Windows does not send.
// Lines on standard output:
//   header: version=0x101 description=TEXT
//   module INDEX: NAME
//   run K module M: init=R
//   window: class=C title=T outer=L,T,R,B client=WxH visible=V owned=O
//   sent: WM_KEYDOWN wParam=.. lParam=.. result=R
//   message: NAME wParam=.. lParam=..        (key and quit messages that reached the player)
//   held back: NAME wParam=.. lParam=..      (--windows-first-show)
//   pixel format: the request gets depth=D, asking depth=N gets depth=E   (--depth-bits N)
//   frames: N
//   messagebox: caption=C text=T buttons=IDS owner=O
//               (line feeds in T written as \n; IDS: the visible buttons' ids, 1 is OK)
//   run K module M: quit windows-left=N   (the plug-in's windows still open)
//   unloaded
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_log_imports.h"
#include "import_patch.h"
#include "vis_contract.h"

namespace {

struct Options {
    std::string plugin;
    bool list = false;
    std::vector<int> modules{0};
    std::string spectrum;
    int frames = -1; // all frames of the spectrum file (none without one)
    std::string out;
    int key = 0;   // sent to the plug-in's window procedure
    int typed = 0; // typed on the keyboard while the plug-in's window has the focus
    bool config = false;
    std::string occupyClass;
    long long seed = -1; // the plug-in's own clock when negative
    int depthBits = 0;   // the pixel format request as the plug-in makes it when 0
    std::string glLog;
    bool windowsFirstShow = false;
};

HWND probeWindow;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "probe: %s\n", text.c_str());
    std::exit(2);
}

std::string escaped(const char* text) {
    std::string result;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            result += "\\n";
        else if (*text == '\r')
            result += "\\r";
        else
            result += *text;
    }
    return result;
}

const char* messageName(UINT message) {
    switch (message) {
    case WM_KEYDOWN:
        return "WM_KEYDOWN";
    case WM_KEYUP:
        return "WM_KEYUP";
    case WM_CHAR:
        return "WM_CHAR";
    case WM_SYSKEYDOWN:
        return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP:
        return "WM_SYSKEYUP";
    case WM_QUIT:
        return "WM_QUIT";
    case WM_SIZE:
        return "WM_SIZE";
    case WM_MOVE:
        return "WM_MOVE";
    default:
        return nullptr;
    }
}

void printMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    std::printf("message: %s wParam=0x%x lParam=0x%08lx\n", messageName(message),
                static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
    std::fflush(stdout);
}

int typedKeyUps; // key releases that reached the player's window

// The player's window: records keys handed on by the plug-in.
LRESULT CALLBACK probeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_KEYDOWN && message <= WM_SYSKEYUP && messageName(message) != nullptr) {
        if (message == WM_KEYUP) ++typedKeyUps;
        printMessage(message, wParam, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- What the plug-in DLL imports, steered ----

unsigned fixedSeconds;

// msvcrt's time(), which returns 32-bit seconds, fixed.
unsigned __cdecl fixedTime(unsigned* result) {
    if (result) *result = fixedSeconds;
    return fixedSeconds;
}

int requestedDepthBits;
int(WINAPI* realChoosePixelFormat)(HDC, const PIXELFORMATDESCRIPTOR*) = nullptr;

// The depth buffer of a pixel format; -1 when there is no such format.
int depthBitsOf(HDC dc, int format) {
    PIXELFORMATDESCRIPTOR described = {};
    if (format <= 0 || DescribePixelFormat(dc, format, sizeof described, &described) == 0)
        return -1;
    return described.cDepthBits;
}

// The plug-in's request, with the depth buffer the Linux build gives it when it names none;
// says what the system would have chosen for the request as it was, and what it chose.
int WINAPI chooseWithDepth(HDC dc, const PIXELFORMATDESCRIPTOR* request) {
    PIXELFORMATDESCRIPTOR asked = *request;
    if (asked.cDepthBits == 0) asked.cDepthBits = static_cast<BYTE>(requestedDepthBits);
    const int chosen = realChoosePixelFormat(dc, &asked);
    std::printf("pixel format: the request gets depth=%d, asking depth=%d gets depth=%d\n",
                depthBitsOf(dc, realChoosePixelFormat(dc, request)), asked.cDepthBits,
                depthBitsOf(dc, chosen));
    std::fflush(stdout);
    return chosen;
}

void steerImports(HMODULE library, const Options& options) {
    void* original = nullptr;
    if (options.seed >= 0) {
        fixedSeconds = static_cast<unsigned>(options.seed);
        if (!patchImport(library, "msvcrt.dll", "time", reinterpret_cast<void*>(fixedTime),
                         &original))
            fail("the plug-in does not import msvcrt.dll!time");
    }
    if (options.depthBits > 0) {
        requestedDepthBits = options.depthBits;
        if (!patchImport(library, "gdi32.dll", "ChoosePixelFormat",
                         reinterpret_cast<void*>(chooseWithDepth), &original))
            fail("the plug-in does not import gdi32.dll!ChoosePixelFormat");
        realChoosePixelFormat =
            reinterpret_cast<int(WINAPI*)(HDC, const PIXELFORMATDESCRIPTOR*)>(original);
    }
    if (!options.glLog.empty()) {
        const std::string error = startGlLog(library, options.glLog);
        if (!error.empty()) fail(error);
    }
}

// ---- Windows' first showing, for windows that Wine shows its way ----

// Windows (XP and later) sends no WM_SIZE / WM_MOVE at the first ShowWindow of a window that a
// SetWindowPos changed before; Wine still sends them then. Every plug-in window is subclassed
// as it is created: once a WM_WINDOWPOSCHANGED has gone through it, a WM_SIZE or WM_MOVE that
// does not come from handling one is that late pair, and is held back.
struct FirstShowState {
    HWND window = nullptr;
    WNDPROC procedure = nullptr;
    bool positioned = false;
    int changing = 0; // WM_WINDOWPOSCHANGED being handled
};

std::vector<FirstShowState> firstShowStates;

LRESULT CALLBACK firstShowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    size_t index = 0;
    while (index < firstShowStates.size() && firstShowStates[index].window != window) ++index;
    if (index == firstShowStates.size()) return DefWindowProcA(window, message, wParam, lParam);
    const WNDPROC procedure = firstShowStates[index].procedure;
    if ((message == WM_SIZE || message == WM_MOVE) && firstShowStates[index].positioned &&
        firstShowStates[index].changing == 0) {
        std::printf("held back: %s wParam=0x%x lParam=0x%08lx\n", messageName(message),
                    static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
        std::fflush(stdout);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        firstShowStates.erase(firstShowStates.begin() + static_cast<std::ptrdiff_t>(index));
        return CallWindowProcA(procedure, window, message, wParam, lParam);
    }
    if (message != WM_WINDOWPOSCHANGED)
        return CallWindowProcA(procedure, window, message, wParam, lParam);
    ++firstShowStates[index].changing;
    const LRESULT result = CallWindowProcA(procedure, window, message, wParam, lParam);
    for (FirstShowState& state : firstShowStates)
        if (state.window == window) {
            --state.changing;
            state.positioned = true;
        }
    return result;
}

// ---- Message boxes: a hook on this thread sees each box appear, prints it, answers OK ----

HHOOK boxHook;

struct BoxContents {
    std::string text;
    std::string buttons;
};

// The box's text is its non-empty static control; its buttons are those left visible.
BOOL CALLBACK collectBoxContents(HWND child, LPARAM target) {
    auto* contents = reinterpret_cast<BoxContents*>(target);
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Static") == 0) {
        char text[1024] = {};
        GetWindowTextA(child, text, sizeof text);
        if (text[0] != '\0') contents->text = text;
    } else if (lstrcmpiA(className, "Button") == 0 &&
               (GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE) != 0) {
        if (!contents->buttons.empty()) contents->buttons += ",";
        contents->buttons += std::to_string(GetDlgCtrlID(child));
    }
    return TRUE;
}

bool subclassForFirstShow = false;

LRESULT CALLBACK boxHookProcedure(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && subclassForFirstShow) {
        HWND window = reinterpret_cast<HWND>(wParam);
        const CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        if (create->hwndParent == probeWindow) {
            const auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(firstShowProcedure)));
            firstShowStates.push_back({window, previous});
        }
    }
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char className[32] = {};
        GetClassNameA(box, className, sizeof className);
        if (std::strcmp(className, "#32770") == 0) {
            char caption[256] = {};
            GetWindowTextA(box, caption, sizeof caption);
            BoxContents contents;
            EnumChildWindows(box, collectBoxContents, reinterpret_cast<LPARAM>(&contents));
            HWND owner = GetWindow(box, GW_OWNER);
            std::printf("messagebox: caption=%s text=%s buttons=%s owner=%s\n", caption,
                        escaped(contents.text.c_str()).c_str(), contents.buttons.c_str(),
                        owner == probeWindow ? "player" : (owner ? "other" : "none"));
            std::fflush(stdout);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

// ---- Windows ----

void createProbeWindow(HINSTANCE instance) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = probeProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "VisProbePlayer";
    if (RegisterClassA(&windowClass) == 0)
        fail("cannot register the player window class: error " + std::to_string(GetLastError()));
    // Far from where the plug-ins open theirs, so that it never covers their client areas.
    probeWindow = CreateWindowExA(0, "VisProbePlayer", "Probe player", WS_OVERLAPPEDWINDOW, 760,
                                  600, 200, 120, nullptr, nullptr, instance, nullptr);
    if (probeWindow == nullptr)
        fail("cannot create the player window: error " + std::to_string(GetLastError()));
    ShowWindow(probeWindow, SW_SHOWNORMAL);
}

// Dispatches everything queued; prints a quit message instead of stopping on it.
void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            printMessage(msg.message, msg.wParam, msg.lParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct OwnedWindows {
    std::vector<HWND> found;
};

BOOL CALLBACK collectOwned(HWND window, LPARAM target) {
    if (window != probeWindow && GetWindow(window, GW_OWNER) == probeWindow)
        reinterpret_cast<OwnedWindows*>(target)->found.push_back(window);
    return TRUE;
}

// The plug-in's windows: those on this thread that the player's window owns.
std::vector<HWND> pluginWindows() {
    OwnedWindows owned;
    EnumThreadWindows(GetCurrentThreadId(), collectOwned, reinterpret_cast<LPARAM>(&owned));
    return owned.found;
}

void printWindow(HWND window) {
    char className[64] = {};
    char title[256] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    RECT outer = {};
    RECT client = {};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    std::printf("window: class=%s title=%s outer=%ld,%ld,%ld,%ld client=%ldx%ld visible=%d "
                "owned=%d\n",
                className, title, outer.left, outer.top, outer.right, outer.bottom,
                client.right - client.left, client.bottom - client.top,
                IsWindowVisible(window) ? 1 : 0, GetWindow(window, GW_OWNER) == probeWindow);
    std::fflush(stdout);
}

// ---- Reading a frame back ----

// The window's client pixels as RGB24 rows, top-down, read with a block copy from its
// device context into a 32-bit top-down DIB section.
std::vector<unsigned char> clientPixels(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    if (width <= 0 || height <= 0) return rgb;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC windowDc = GetDC(window);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP section = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (memoryDc == nullptr || section == nullptr) fail("cannot make a bitmap to read a frame");
    HGDIOBJ kept = SelectObject(memoryDc, section);
    BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* bgra = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        rgb[i * 3 + 0] = bgra[i * 4 + 2];
        rgb[i * 3 + 1] = bgra[i * 4 + 1];
        rgb[i * 3 + 2] = bgra[i * 4 + 0];
    }
    SelectObject(memoryDc, kept);
    DeleteObject(section);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return rgb;
}

// ---- Spectrum frames ----

constexpr size_t frameBytes = 2 * spectrumLength;

std::vector<unsigned char> readSpectrum(const std::string& path) {
    std::vector<unsigned char> data;
    if (path.empty()) return data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot open the spectrum file " + path);
    unsigned char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    if (data.size() % frameBytes != 0)
        fail("the spectrum file " + path + " ends inside a frame (" + std::to_string(data.size()) +
             " bytes, frames are 1152)");
    return data;
}

// ---- Options ----

int number(const char* text, const char* what) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0') fail(std::string("not a number for ") + what + ": " + text);
    return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--module") {
            options.modules.clear();
            std::string list = value();
            size_t start = 0;
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                options.modules.push_back(
                    number(list.substr(start, comma - start).c_str(), "--module"));
                start = comma + 1;
            }
        } else if (arg == "--spectrum") {
            options.spectrum = value();
        } else if (arg == "--frames") {
            options.frames = number(value(), "--frames");
            if (options.frames < 0) fail("--frames must not be negative");
        } else if (arg == "--out") {
            options.out = value();
        } else if (arg == "--key") {
            options.key = number(value(), "--key");
        } else if (arg == "--type") {
            options.typed = number(value(), "--type");
        } else if (arg == "--config") {
            options.config = true;
        } else if (arg == "--occupy-class") {
            options.occupyClass = value();
        } else if (arg == "--seed") {
            const char* text = value();
            char* end = nullptr;
            options.seed = std::strtoll(text, &end, 10);
            if (end == text || *end != '\0' || options.seed < 0 || options.seed > 0xFFFFFFFFll)
                fail(std::string("--seed takes a whole number from 0 to 4294967295, not ") + text);
        } else if (arg == "--depth-bits") {
            options.depthBits = number(value(), "--depth-bits");
        } else if (arg == "--gl-log") {
            options.glLog = value();
        } else if (arg == "--windows-first-show") {
            options.windowsFirstShow = true;
        } else if (!arg.empty() && arg[0] != '-' && options.plugin.empty()) {
            options.plugin = arg;
        } else {
            fail("unknown argument " + arg);
        }
    }
    if (options.plugin.empty()) fail("usage: probe PLUGIN.dll [--list] [options]");
    return options;
}

// Sends a key press and release to the plug-in's window as the keyboard would deliver them.
void sendKey(HWND window, int virtualKey) {
    const UINT scan = MapVirtualKeyA(static_cast<UINT>(virtualKey), 0 /* MAPVK_VK_TO_VSC */);
    const LPARAM down = static_cast<LPARAM>(1 | (scan << 16));
    const LPARAM up = static_cast<LPARAM>(down | (1u << 30) | (1u << 31));
    for (auto [message, lParam] : {std::pair{WM_KEYDOWN, down}, std::pair{WM_KEYUP, up}}) {
        LRESULT result = SendMessageA(window, message, static_cast<WPARAM>(virtualKey), lParam);
        std::printf("sent: %s wParam=0x%x lParam=0x%08lx result=%ld\n", messageName(message),
                    static_cast<unsigned>(virtualKey), static_cast<unsigned long>(lParam),
                    static_cast<long>(result));
        std::fflush(stdout);
        pumpMessages();
    }
}

// Gives the plug-in's window the focus and presses and releases the key through the system's
// input queue, then dispatches until the release has reached the player (or a second passed).
void typeKey(HWND window, int virtualKey) {
    SetForegroundWindow(window);
    SetFocus(window);
    pumpMessages();
    std::printf("focus: %s\n", GetFocus() == window ? "plugin" : "elsewhere");
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(virtualKey);
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    const UINT queued = SendInput(2, inputs, sizeof(INPUT));
    std::printf("typed: wParam=0x%x queued=%u\n", static_cast<unsigned>(virtualKey), queued);
    std::fflush(stdout);
    typedKeyUps = 0;
    for (int wait = 0; wait < 100 && typedKeyUps == 0; ++wait) {
        pumpMessages();
        Sleep(10);
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    HINSTANCE self = GetModuleHandleA(nullptr);

    HMODULE library = LoadLibraryA(options.plugin.c_str());
    if (library == nullptr)
        fail("cannot load " + options.plugin + ": error " + std::to_string(GetLastError()));
    FARPROC exported = GetProcAddress(library, VIS_EXPORT_NAME);
    if (exported == nullptr) fail(options.plugin + " does not export " VIS_EXPORT_NAME);
    // The cast through a plain function type keeps -Wcast-function-type quiet.
    auto getHeader = reinterpret_cast<VisGetHeaderFunction>(reinterpret_cast<void (*)()>(exported));
    VisHeader* header = getHeader();
    if (header == nullptr) fail(VIS_EXPORT_NAME " returned null");
    std::printf("header: version=0x%x description=%s\n", static_cast<unsigned>(header->version),
                header->description);
    std::vector<VisModule*> modules;
    for (int index = 0; VisModule* module = header->getModule(index); ++index) {
        std::printf("module %d: %s\n", index, module->description);
        modules.push_back(module);
        if (index > 64) fail("getModule never answers null");
    }
    std::fflush(stdout);
    if (options.list) return 0;
    steerImports(library, options);
    subclassForFirstShow = options.windowsFirstShow;

    createProbeWindow(self);
    boxHook = SetWindowsHookExA(WH_CBT, boxHookProcedure, nullptr, GetCurrentThreadId());
    if (boxHook == nullptr)
        fail("cannot hook message boxes: error " + std::to_string(GetLastError()));
    pumpMessages();

    if (!options.occupyClass.empty()) {
        WNDCLASSA taken = {};
        taken.lpfnWndProc = DefWindowProcA;
        taken.hInstance = library;
        taken.lpszClassName = options.occupyClass.c_str();
        if (RegisterClassA(&taken) == 0) fail("cannot occupy the class " + options.occupyClass);
    }

    const std::vector<unsigned char> spectrum = readSpectrum(options.spectrum);
    const int available = static_cast<int>(spectrum.size() / frameBytes);
    const int frames = options.frames < 0 ? available : options.frames;
    if (frames > available && !options.spectrum.empty())
        fail("the spectrum file holds " + std::to_string(available) + " frames, not " +
             std::to_string(frames));

    FILE* out = nullptr;
    if (!options.out.empty()) {
        out = std::fopen(options.out.c_str(), "wb");
        if (out == nullptr) fail("cannot write " + options.out);
    }

    int run = 0;
    for (int index : options.modules) {
        ++run;
        if (index < 0 || index >= static_cast<int>(modules.size()))
            fail("no module " + std::to_string(index));
        VisModule* module = modules[static_cast<size_t>(index)];
        module->parentWindow = probeWindow;
        module->instance = library;
        if (options.config) {
            module->config(module);
            pumpMessages();
        }
        const int result = module->init(module);
        std::printf("run %d module %d: init=%d\n", run, index, result);
        std::fflush(stdout);
        pumpMessages();
        if (result != 0) continue;

        const std::vector<HWND> windows = pluginWindows();
        for (HWND window : windows) printWindow(window);
        if (windows.size() != 1) fail("the plug-in should own exactly one window");
        HWND window = windows.front();
        if (options.key != 0) sendKey(window, options.key);
        if (options.typed != 0) typeKey(window, options.typed);

        for (int frame = 0; frame < frames; ++frame) {
            if (available > 0)
                std::memcpy(module->spectrumData,
                            &spectrum[static_cast<size_t>(frame) * frameBytes], frameBytes);
            module->render(module);
            pumpMessages();
            if (out != nullptr) {
                const std::vector<unsigned char> rgb = clientPixels(window);
                if (std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size())
                    fail("cannot write " + options.out);
            }
        }
        std::printf("frames: %d\n", frames);
        module->quit(module);
        pumpMessages();
        std::printf("run %d module %d: quit windows-left=%zu\n", run, index,
                    pluginWindows().size());
        std::fflush(stdout);
    }
    if (out != nullptr && std::fclose(out) != 0) fail("cannot write " + options.out);
    if (!finishGlLog()) fail("cannot write " + options.glLog);

    UnhookWindowsHookEx(boxHook);
    DestroyWindow(probeWindow);
    if (!FreeLibrary(library)) fail("cannot unload " + options.plugin);
    std::printf("unloaded\n");
    return 0;
}
