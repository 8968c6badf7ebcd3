// One frame of each module at 256 × 216 (and at 1920 × 1080) through the layer, read-back
// included, against a floor: the same drawing calls on a bare EGL context with a framebuffer
// object and one glReadPixels, without the layer.
#include <windows.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>
#include <vislayer.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "analyser.h"
#include "files.h"
#include "sprite_texture.h"
#include "vis_contract.h"
#include "zephrin_plugin.h"

namespace {

// Gives each frame different input that is the same in every run: entry 40 is 280 % 256 = 24 in
// frame 0 and 37 in frame 1. Only the first channel is filled.
void fillSpectrum(VisModule& module, int frame) {
    for (int i = 0; i < 576; ++i)
        module.spectrumData[0][i] = static_cast<unsigned char>((i * 7 + frame * 13) % 256);
}

// The plug-in loaded through the layer and running the given module.
struct LoadedPlugin {
    explicit LoadedPlugin(int index) {
        // Set before the library is loaded, so that a message box raised while loading or in init
        // is answered with OK instead of halting the run.
        vislayer::setMessageBoxPresenter([](HWND, const char*, const char*, UINT) { return IDOK; });
        library = LoadLibraryA(ZEPHRIN_PLUGIN);
        auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, VIS_EXPORT_NAME)));
        module = getHeader()->getModule(index);
        // init is handed nothing but the module, so the library handle has to be in it beforehand.
        module->instance = library;
        ok = module->init(module) == 0;
        // Keeps the last window listed, or null if there is none.
        for (HWND w : vislayer::windows()) window = w;
        dc = GetDC(window);
    }
    // The device context goes back while its window still exists, and quit runs before FreeLibrary
    // because its code lies in the library.
    ~LoadedPlugin() {
        ReleaseDC(window, dc);
        module->quit(module);
        FreeLibrary(library);
    }
    HMODULE library = nullptr;
    VisModule* module = nullptr;
    HWND window = nullptr;
    HDC dc = nullptr;
    bool ok = false;
};

// A client area of width × height, as the host gives it: the window resized as a drag of its
// frame would, the plug-in answering the size message.
void resizeClient(HWND window, int width, int height) {
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // Outer size minus client size is the frame, which is added to the wanted size. With an outer
    // width of 272 and a client width of 256, asking for 1920 sets 272 + 1920 - 256 = 1936. The
    // flags make the call ignore the position and the null window.
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                 outer.bottom - outer.top + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
}

// Loading, init and resizing happen before the loop, so the measured time holds only the filling
// of the spectrum and render.
void throughLayer(benchmark::State& state, int index, int width = 256, int height = 216) {
    LoadedPlugin plugin(index);
    if (!plugin.ok) {
        state.SkipWithError("init failed");
        return;
    }
    if (width != 256 || height != 216) resizeClient(plugin.window, width, height);
    int frame = 0;
    for (auto _ : state) {
        fillSpectrum(*plugin.module, frame++);
        plugin.module->render(plugin.module);
    }
    // kIsRate divides the count by the measured time: 500 frames in 2 seconds show as 250.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FlyersFrameThroughLayer(benchmark::State& state) {
    throughLayer(state, 0);
}
void BM_AnalyserFrameThroughLayer(benchmark::State& state) {
    throughLayer(state, 1);
}
// The large size has no bare counterpart, because the buffers of BareEgl are fixed at 256 × 216.
void BM_FlyersFrameThroughLayerFullHd(benchmark::State& state) {
    throughLayer(state, 0, 1920, 1080);
}
void BM_AnalyserFrameThroughLayerFullHd(benchmark::State& state) {
    throughLayer(state, 1, 1920, 1080);
}

// The read-back alone: SwapBuffers of the plug-in window.
void BM_ReadBackThroughLayer(benchmark::State& state) {
    LoadedPlugin plugin(1);
    // Nothing is drawn between the swaps, so no drawing time gets into the figure.
    for (auto _ : state) SwapBuffers(plugin.dc);
}

// A context made as a plain EGL program makes it, with the same state as init leaves.
struct BareEgl {
    BareEgl() {
        // Makes Mesa's llvmpipe rasterise without worker threads. It must be set before the driver
        // starts; the last argument keeps a value already in the environment.
        setenv("LP_NUM_THREADS", "0", 0);
        auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        eglInitialize(display, nullptr, nullptr);
        // EGL creates OpenGL ES contexts unless told otherwise, and the drawing needs desktop
        // calls such as glMatrixMode.
        eglBindAPI(EGL_OPENGL_API);
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        // With no surface there is no default framebuffer to draw into, hence the framebuffer
        // object built below.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        auto genFramebuffers =
            reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(eglGetProcAddress("glGenFramebuffers"));
        auto bindFramebuffer =
            reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(eglGetProcAddress("glBindFramebuffer"));
        auto genRenderbuffers =
            reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(eglGetProcAddress("glGenRenderbuffers"));
        auto bindRenderbuffer =
            reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(eglGetProcAddress("glBindRenderbuffer"));
        auto storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(
            eglGetProcAddress("glRenderbufferStorage"));
        auto attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(
            eglGetProcAddress("glFramebufferRenderbuffer"));
        GLuint framebuffer, buffers[2];
        genFramebuffers(1, &framebuffer);
        genRenderbuffers(2, buffers);
        bindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, 256, 216);
        bindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 256, 216);
        // Attaching acts on the bound framebuffer, so binding comes first. It stays bound
        // afterwards, and both the drawing and glReadPixels use it.
        bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);

        // Texture and state belong to the current context, so they can only be set up once it
        // exists.
        const std::vector<unsigned char> tga = vis::test::readBytes(ZEPHRIN_SPRITE_TGA);
        TgaImage image;
        decodeTga(tga.data(), tga.size(), image);
        buildSpriteTexture(image);
        initGlState(256, 216);
    }
    ~BareEgl() {
        // A context that is still current is not really destroyed until it is released, so it is
        // released first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    EGLDisplay display;
    EGLContext context;
    // One 32-bit value a pixel, 55296 in all, allocated once so that the loop does not time an
    // allocation.
    std::vector<unsigned> pixels = std::vector<unsigned>(256 * 216);
};

void bareFrame(benchmark::State& state, bool analyser) {
    BareEgl egl;
    VisModule module = {};
    int frame = 0;
    for (auto _ : state) {
        fillSpectrum(module, frame++);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The analyser's frame is the flyers' frame with untextured meters and bars drawn before
        // it; drawScene runs in both cases.
        if (analyser) {
            glDisable(GL_TEXTURE_2D);
            drawLevelMeters(module.spectrumData[0]);
            drawSpectrumBars(module.spectrumData[0]);
        }
        drawScene(&module);
        // Returns only when the drawing is finished and copied, so the rendering is counted in the
        // frame that caused it. BGRA bytes take four a pixel, just what pixels holds.
        glReadPixels(0, 0, 256, 216, GL_BGRA, GL_UNSIGNED_BYTE, egl.pixels.data());
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Same size and spectrum as BM_FlyersFrameThroughLayer, so the two times can be compared directly.
void BM_FlyersFrameBareEgl(benchmark::State& state) {
    bareFrame(state, false);
}
void BM_AnalyserFrameBareEgl(benchmark::State& state) {
    bareFrame(state, true);
}

// Times are reported per frame: 2500 microseconds go with an fps of about 400.
BENCHMARK(BM_FlyersFrameThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlyersFrameBareEgl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyserFrameThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlyersFrameThroughLayerFullHd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyserFrameThroughLayerFullHd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyserFrameBareEgl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBackThroughLayer)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
