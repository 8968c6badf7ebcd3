// The host/test interface over the window system: the windows and their pixels, user input
// and frame metrics. (Journal, faults and handle counts live in layer_state.cpp, message boxes
// in user32_msgbox.cpp, beside the state they read.)
#include "user32_internal.h"

#include <vislayer.h>

namespace vislayer {

std::vector<HWND> windows() {
    return layer::windowsInOrder();
}

bool clientPixels(HWND window, PixelView& view) {
    layer::WindowState* state = layer::findWindow(window);
    if (!state) return false;
    view = {state->clientWidth, state->clientHeight, state->pixels.data()};
    return true;
}

// lParam as Windows builds it for a key: repeat count 1 and scan code 0; a release also has
// bit 30 (the key was down) and bit 31 (it is going up).
void deliverKey(HWND window, bool down, WPARAM virtualKey) {
    LPARAM lParam = down ? 0x00000001 : static_cast<LPARAM>(0xC0000001u);
    layer::sendMessage(window, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, lParam);
}

void deliverClose(HWND window) {
    layer::sendMessage(window, WM_CLOSE, 0, 0);
}

void setMetric(int index, int value) {
    layer::setMetricValue(index, value);
}

void resetMetrics() {
    layer::resetMetricValues();
}

} // namespace vislayer
