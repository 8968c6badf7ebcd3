// The window procedure of class "SimpleVis": keys go on to the player, nothing is painted.
#include "orlavo_plugin.h"

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
    case WM_MOVE:
    case WM_ERASEBKGND: // the background is never erased: the jets' trails stay
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
        // Keys that arrive before init stored the module have no player to go to.
        auto* module = reinterpret_cast<VisModule*>(
            static_cast<LONG_PTR>(GetWindowLongA(window, GWL_USERDATA)));
        if (module != nullptr) PostMessageA(module->parentWindow, message, wParam, lParam);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
