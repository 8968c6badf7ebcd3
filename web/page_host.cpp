// The player's side in a page: the plug-in linked into this program is started in a player
// window of the layer, fed one spectrum a frame by the page, and its window's pixels handed
// back for the page to present. The keys the plug-in hands to the player go to the page.
#include <emscripten/emscripten.h>
#include <vislayer.h>
#include <vislayer_web.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "render/player_window.h"
#include "render/plugin_renderer.h"
#include "vis_contract.h"

extern "C" const char vislayerProgramFileName[] = VISWEB_PROGRAM_FILE;

namespace {

// The page's handlers for the player's controls (page.js: Module.playerControl).
EM_JS(int, callPlayerControl, (const char* name, int value),
      { return Module['playerControl'] ? Module['playerControl'](UTF8ToString(name), value) : 0; });

// A message box as the page's own dialog: confirm() for a question, alert() otherwise.
EM_JS(int, showPageDialog, (const char* caption, const char* text, int question), {
    var message = UTF8ToString(caption) + "\n\n" + UTF8ToString(text);
    if (Module['onMessageBox']) Module['onMessageBox'](message);
    if (question) return confirm(message) ? 1 : 0;
    alert(message);
    return 1;
});

class PageControls final : public vishost::PlayerControls {
  public:
    void togglePause() override { callPlayerControl("pause", 0); }
    void seekSeconds(int seconds) override { callPlayerControl("seek", seconds); }
    void nextSong() override { callPlayerControl("next", 0); }
    void previousSong() override { callPlayerControl("previous", 0); }
    void requestStop() override { callPlayerControl("stop", 0); }
    void toggleFullScreen() override { callPlayerControl("fullscreen", 0); }
    bool leaveFullScreen() override { return callPlayerControl("leaveFullscreen", 0) != 0; }
};

struct Run {
    VisModule* module = nullptr;
    PageControls controls;
    std::unique_ptr<vishost::PlayerWindow> player;
    std::unique_ptr<vishost::PluginRenderer> renderer;
    vishost::SpectrumFrame spectrum{};
    vislayer::PixelView frame;
    std::vector<std::uint32_t> rgba;
};

std::unique_ptr<Run> run;
std::string failure; // why the last start or frame failed

int answerBox(HWND, const char* text, const char* caption, UINT type) {
    const UINT buttons = type & 0xF;
    const bool question = buttons == MB_OKCANCEL;
    const int yes = showPageDialog(caption ? caption : "", text ? text : "", question);
    return !question || yes ? IDOK : IDCANCEL;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* vis_description() {
    return winampVisGetHeader()->description;
}

// The name of module `index`, or null past the last.
EMSCRIPTEN_KEEPALIVE const char* vis_module_name(int index) {
    VisModule* module = winampVisGetHeader()->getModule(index);
    return module ? module->description : nullptr;
}

// Where the page writes the next frame's spectrum: 1152 bytes, channel 0 then channel 1.
EMSCRIPTEN_KEEPALIVE unsigned char* vis_spectrum() {
    static vishost::SpectrumFrame pending{};
    return &pending[0][0];
}

EMSCRIPTEN_KEEPALIVE const char* vis_failure() {
    return failure.c_str();
}

void vis_stop();

// Starts module `index` with the plug-ins' clock fixed at `seed` seconds (negative: the real
// clock). 0 when it runs; 1 with vis_failure() saying why.
EMSCRIPTEN_KEEPALIVE int vis_start(int index, double seed) {
    vis_stop();
    failure.clear();
    vislayer::setMessageBoxPresenter(answerBox);
    VisModule* module = winampVisGetHeader()->getModule(index);
    if (!module) {
        failure = "the plug-in has no module " + std::to_string(index);
        return 1;
    }
    vislayer::setPluginClock(
        seed >= 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(seed)) : std::nullopt);
    try {
        auto started = std::make_unique<Run>();
        started->module = module;
        started->player = std::make_unique<vishost::PlayerWindow>();
        started->player->setControls(&started->controls);
        module->parentWindow = started->player->handle();
        module->instance = GetModuleHandleA(nullptr);
        started->renderer = std::make_unique<vishost::PluginRenderer>(
            *module, started->player->handle(), vis_description(), index);
        if (!started->renderer->started()) {
            failure = "the module was stopped while starting";
            return 1;
        }
        run = std::move(started);
    } catch (const std::exception& error) {
        failure = error.what();
        return 1;
    }
    return 0;
}

// Renders one frame from vis_spectrum(). 1 while the module runs; 0 once it ended (its
// window closed) or failed.
EMSCRIPTEN_KEEPALIVE int vis_render() {
    if (!run) return 0;
    std::memcpy(run->spectrum, vis_spectrum(), sizeof run->spectrum);
    try {
        const auto view = run->renderer->renderFrame(run->spectrum);
        if (!view) {
            vis_stop();
            return 0;
        }
        run->frame = vislayer::PixelView{view->width, view->height, view->pixels};
    } catch (const std::exception& error) {
        failure = error.what();
        vis_stop();
        return 0;
    }
    return 1;
}

// The last frame as the page's image data: width × height × 4 bytes R, G, B, 255, rows
// top-down.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vis_frame_rgba() {
    if (!run || !run->frame.pixels) return nullptr;
    const std::size_t count = static_cast<std::size_t>(run->frame.width) * run->frame.height;
    run->rgba.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pixel = run->frame.pixels[i];
        // Little-endian words 0xAABBGGRR are the bytes R, G, B, A.
        run->rgba[i] =
            0xFF000000u | ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
    }
    return reinterpret_cast<const std::uint8_t*>(run->rgba.data());
}
EMSCRIPTEN_KEEPALIVE int vis_width() {
    return run ? run->frame.width : 0;
}
EMSCRIPTEN_KEEPALIVE int vis_height() {
    return run ? run->frame.height : 0;
}

// A key pressed (down 1) or released (0) in the view, as a virtual key. 1 while the module
// runs; 0 once it ended (it closed its window on the key).
EMSCRIPTEN_KEEPALIVE int vis_key(int down, int virtualKey) {
    if (!run) return 0;
    vislayer::deliverKey(run->renderer->window(), down != 0, static_cast<WPARAM>(virtualKey));
    if (run->renderer->pump()) return 1;
    vis_stop();
    return 0;
}

// Whether the user may size the plug-in's window (its frame has a sizing border).
EMSCRIPTEN_KEEPALIVE int vis_resizable() {
    return run && (GetWindowLongA(run->renderer->window(), GWL_STYLE) & WS_THICKFRAME) ? 1 : 0;
}

// Sizes the plug-in's window so that its client area is width × height, as a user's drag of
// its frame does: SetWindowPos, which sends the WM_SIZE the plug-in answers.
EMSCRIPTEN_KEEPALIVE void vis_resize(int width, int height) {
    if (!run || width < 1 || height < 1) return;
    HWND window = run->renderer->window();
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    const int frameWidth = (outer.right - outer.left) - client.right;
    const int frameHeight = (outer.bottom - outer.top) - client.bottom;
    SetWindowPos(window, nullptr, 0, 0, width + frameWidth, height + frameHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    run->renderer->pump();
}

// The module's own settings (its config call): boxes and dialogs shown as the page's dialogs.
EMSCRIPTEN_KEEPALIVE void vis_config(int index) {
    vislayer::setMessageBoxPresenter(answerBox);
    VisModule* module = winampVisGetHeader()->getModule(index);
    if (!module) return;
    if (!run) {
        module->instance = GetModuleHandleA(nullptr);
        module->parentWindow = nullptr;
    }
    module->config(module);
}

// Whether an OpenGL frame is read back into the window's pixels (vis_frame_rgba) or left in the
// context's canvas for the page to show (vis_gl_context).
EMSCRIPTEN_KEEPALIVE void vis_gl_read_back(int on) {
    vislayer::setGlReadBack(on != 0);
}

// The WebGL context the plug-in drew its last frame with (its canvas: Module.vislayerCanvases),
// or 0 when it draws without OpenGL.
EMSCRIPTEN_KEEPALIVE int vis_gl_context() {
    return run ? vislayer::currentGlContext() : 0;
}

// Ends the module (quit), if one runs.
EMSCRIPTEN_KEEPALIVE void vis_stop() {
    if (!run) return;
    std::unique_ptr<Run> ending = std::move(run);
    ending->renderer.reset();
    ending->player.reset();
}

} // extern "C"
