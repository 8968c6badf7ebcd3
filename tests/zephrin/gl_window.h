// A frameless window of the layer with the one pixel format and a current rendering
// context, for suites that issue GL calls or read rendered pixels.
#pragma once

#include <windows.h>

#include <vislayer.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

class GlWindow {
  public:
    GlWindow(int width, int height) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = className;
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, className, "gl", WS_POPUP, 0, 0, width, height, nullptr,
                                 nullptr, nullptr, nullptr);
        dc = GetDC(window);
        PIXELFORMATDESCRIPTOR request = {};
        request.nSize = sizeof request;
        request.nVersion = 1;
        request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        if (!window || !SetPixelFormat(dc, ChoosePixelFormat(dc, &request), &request))
            throw std::runtime_error("no window with a pixel format");
        context = wglCreateContext(dc);
        if (!context || !wglMakeCurrent(dc, context))
            throw std::runtime_error("no current rendering context");
    }
    ~GlWindow() {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        ReleaseDC(window, dc);
        DestroyWindow(window);
        UnregisterClassA(className, nullptr);
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // Swaps and returns the client pixels, top row first.
    vislayer::PixelView swap() const {
        SwapBuffers(dc);
        vislayer::PixelView view;
        vislayer::clientPixels(window, view);
        return view;
    }

    static constexpr const char* className = "GlWindow";
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};
