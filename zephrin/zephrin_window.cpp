// init, quit and config of both modules, the window procedure, the pixel format and the
// rendering context. Every failure of init is shown in boxes captioned "blah" and releases
// what was acquired, in the order context, window, class.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sprite_texture.h"
#include "tga_decoder.h"
#include "zephrin_plugin.h"

HWND playerWindow = nullptr;
HWND pluginWindow = nullptr;
HDC windowDc = nullptr;
HGLRC glContext = nullptr;

namespace {

constexpr const char* className = "SimpleVis";
constexpr int clientWidth = 256;
constexpr int clientHeight = 216;
constexpr int spriteResource = 129;

void showMessage(const char* text) {
    MessageBoxA(playerWindow, text, "blah", MB_OK);
}

// The code as a bare decimal, read as a signed 32-bit number, in a box of its own.
void showCode(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int32_t>(code)));
    showMessage(text);
}

// Makes no context current and deletes ours, if any; the texture goes with it.
void releaseGlContext() {
    if (wglGetCurrentContext() != nullptr) wglMakeCurrent(nullptr, nullptr);
    if (glContext != nullptr) {
        wglDeleteContext(glContext);
        glContext = nullptr;
    }
}

// The window (its private device context goes with it), then the class.
void releaseWindowAndClass(VisModule* module) {
    DestroyWindow(pluginWindow);
    pluginWindow = nullptr;
    windowDc = nullptr;
    UnregisterClassA(className, module->instance);
}

// Decodes the sprite image and builds the texture from it; on failure the boxes are shown
// and false is returned.
bool buildTexture(VisModule* module) {
    HRSRC resource = FindResourceA(module->instance, MAKEINTRESOURCEA(spriteResource), "TGA");
    if (resource == nullptr) {
        DWORD error = GetLastError();
        showMessage("findresource failed");
        showCode(error);
        return false;
    }
    TgaImage image;
    int result = decodeTgaResource(module->instance, resource, image);
    if (result == 0) result = buildSpriteTexture(image);
    if (result != 0) {
        showMessage("Error resource tga creation ");
        showCode(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

} // namespace

bool setUpPixelFormat(HDC dc) {
    PIXELFORMATDESCRIPTOR request = {};
    request.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    request.nVersion = 1;
    request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    int format = ChoosePixelFormat(dc, &request);
    if (format == 0) return false;
    if (SetPixelFormat(dc, format, &request)) return true;
    DWORD error = GetLastError();
    showMessage("failed setpixelFormat");
    showCode(error);
    return false;
}

bool createGlContext(HDC dc) {
    glContext = wglCreateContext(dc);
    DWORD error = GetLastError();
    if (glContext == nullptr) {
        showMessage("failed wglCreateContext");
        showCode(error);
        return false;
    }
    return wglMakeCurrent(dc, glContext) != FALSE;
}

int __cdecl init(VisModule* module) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    playerWindow = module->parentWindow;

    WNDCLASSA windowClass = {};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module->instance;
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass)) {
        showMessage("Error registering window class");
        return 1;
    }

    pluginWindow = CreateWindowExA(0, className, module->description,
                                   WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                   CW_USEDEFAULT, CW_USEDEFAULT, clientWidth, clientHeight,
                                   module->parentWindow, nullptr, module->instance, nullptr);
    if (pluginWindow == nullptr) {
        showMessage("Error creating window");
        UnregisterClassA(className, module->instance);
        return 1;
    }
    SetWindowLongA(pluginWindow, GWL_USERDATA,
                   static_cast<LONG>(reinterpret_cast<LONG_PTR>(module)));

    // The outer size was 256 × 216: growing it by what the frame takes leaves that inside.
    RECT client = {};
    GetClientRect(pluginWindow, &client);
    SetWindowPos(pluginWindow, nullptr, 0, 0, 2 * clientWidth - client.right,
                 2 * clientHeight - client.bottom, SWP_NOMOVE | SWP_NOZORDER);

    windowDc = GetDC(pluginWindow);
    GetClientRect(pluginWindow, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;

    if (!setUpPixelFormat(windowDc)) {
        showMessage("Error seting window pixel format");
        releaseWindowAndClass(module);
        return 1;
    }
    if (!createGlContext(windowDc)) {
        showMessage("Error creating gl context");
        releaseGlContext();
        releaseWindowAndClass(module);
        return 1;
    }
    if (!buildTexture(module)) {
        releaseGlContext();
        releaseWindowAndClass(module);
        return 1;
    }
    initGlState(width, height);
    ShowWindow(pluginWindow, SW_SHOWNORMAL);
    return 0;
}

void __cdecl quit(VisModule* module) {
    releaseGlContext();
    releaseWindowAndClass(module);
}

void __cdecl config(VisModule* module) {
    MessageBoxA(module->parentWindow,
                "                       Zephrin Visualization v0.1\n"
                "         by Dorvan (dorvan@example.org)\n"
                "\n"
                " If you enjoy it or have seen something like that, please mail me.",
                "Config", MB_OK);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
    case WM_MOVE:
    case WM_ERASEBKGND:
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE: {
        // The outer size, frame and caption included, as the projection has always used.
        RECT outer = {};
        GetWindowRect(pluginWindow, &outer);
        resizeProjection(outer.right - outer.left, outer.bottom - outer.top);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
        auto* module = reinterpret_cast<VisModule*>(
            static_cast<LONG_PTR>(GetWindowLongA(window, GWL_USERDATA)));
        if (module) PostMessageA(module->parentWindow, message, wParam, lParam);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
