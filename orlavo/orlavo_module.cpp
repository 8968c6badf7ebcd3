// The export, the header and module records, and the module's config, init and quit.
#include "orlavo_plugin.h"

HWND pluginWindow;

namespace {

const char windowClassName[] = "SimpleVis";
constexpr DWORD windowExStyle = WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
constexpr DWORD windowStyle = WS_VISIBLE | WS_SYSMENU;
constexpr int windowX = 50;
constexpr int windowY = 50;

// render reads spectrumData[0] and spectrumData[1], hence two spectrum channels and no waveform.
// instance and parentWindow start null and must be filled in before init, which passes both to the
// window calls.
VisModule orlavoModule = {
    .description = "Orlavo",
    .parentWindow = nullptr,
    .instance = nullptr,
    .sampleRate = 0,
    .channelCount = 0,
    .latencyMs = 25,
    .delayMs = 25,
    .spectrumChannels = 2,
    .waveformChannels = 0,
    .spectrumData = {},
    .waveformData = {},
    .config = config,
    .init = init,
    .render = render,
    .quit = quit,
    .userData = nullptr,
};

VisHeader orlavoHeader = {visHeaderVersion, "Orlavo 1.0", getModule};

void showFailure(VisModule* module, const char* text) {
    MessageBoxA(module->parentWindow, text, "blah", MB_OK);
}

} // namespace

VIS_EXPORT VisHeader* __cdecl winampVisGetHeader() {
    return &orlavoHeader;
}

VisModule* __cdecl getModule(int index) {
    // Index 0 is the single module; a caller that counts up from 0 gets null at 1 and can stop
    // there.
    return index == 0 ? &orlavoModule : nullptr;
}

void __cdecl config(VisModule* module) {
    MessageBoxA(module->parentWindow, "Created By Varnick\nJuly 2001", "Configuration", MB_OK);
}

int __cdecl init(VisModule* module) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module->instance;
    windowClass.lpszClassName = windowClassName;
    if (RegisterClassA(&windowClass) == 0) {
        showFailure(module, "Error registering window class");
        return 1;
    }

    // WM_CREATE reaches windowProcedure before this call returns, so the procedure has to work
    // from its own window argument: pluginWindow is not set yet.
    pluginWindow = CreateWindowExA(windowExStyle, windowClassName, module->description, windowStyle,
                                   windowX, windowY, clientWidth, clientHeight,
                                   module->parentWindow, nullptr, module->instance, nullptr);
    if (pluginWindow == nullptr) {
        showFailure(module, "Error creating window");
        // Without this a later init would fail at registration for good.
        UnregisterClassA(windowClassName, module->instance);
        return 1;
    }

    SetWindowLongA(pluginWindow, GWL_USERDATA,
                   static_cast<LONG>(reinterpret_cast<LONG_PTR>(module)));

    // The window was created 335 x 190 outside; grow it by its frame so the client is that size.
    RECT client = {};
    GetClientRect(pluginWindow, &client);
    // The frame is outside minus client, so outside plus frame is twice the wanted size minus the
    // client. A client of 329 x 164 gives 670 - 329 = 341 and 380 - 164 = 216, which is 6 and 26
    // more than before.
    SetWindowPos(pluginWindow, nullptr, 0, 0, 2 * clientWidth - client.right,
                 2 * clientHeight - client.bottom, SWP_NOMOVE | SWP_NOZORDER);

    // Drawn after the resize so that the copy meets the full client area. The call also moves
    // backgroundCycle on, before the first frame.
    drawBackground(module);
    ShowWindow(pluginWindow, SW_SHOWNORMAL);
    for (int& peak : peakTable) peak = 0;
    return 0;
}

void __cdecl quit(VisModule* module) {
    saveSettings(module);
    // The window goes before its class: a class that still has a window cannot be unregistered.
    DestroyWindow(pluginWindow);
    UnregisterClassA(windowClassName, module->instance);
}
