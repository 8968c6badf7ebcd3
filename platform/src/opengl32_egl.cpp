// The off-screen OpenGL contexts behind the WGL calls: EGL on Mesa's surfaceless platform,
// desktop OpenGL in the compatibility profile, drawing into a framebuffer object.
#include "opengl32_egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace layer::egl {
namespace {

// The process-wide EGL display and the framebuffer-object entry points, which the GL 1.1
// interface does not export.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string failure; // why EGL is unusable; empty when it works
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
};

template <typename F> bool load(F& function, const char* name) {
    function = reinterpret_cast<F>(eglGetProcAddress(name));
    return function != nullptr;
}

// llvmpipe renders on the calling thread: faster for frames this small, and no idle worker
// threads. A value the user set is kept. Set as the layer loads, while the process has one
// thread: setenv while other threads read the environment (the decoder's, SDL's) is a race.
[[gnu::constructor]] void renderOnTheCallingThread() {
    setenv("LP_NUM_THREADS", "0", 0);
}

// Opens the display on first use; later calls return the same result.
const Display& display() {
    static Display d;
    static std::once_flag once;
    std::call_once(once, [] {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            d.failure = "EGL has no eglGetPlatformDisplayEXT";
            return;
        }
        EGLDisplay candidate =
            getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
            d.failure = "EGL's surfaceless platform is not available";
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            d.failure = "EGL offers no desktop OpenGL";
            return;
        }
        if (!load(d.genFramebuffers, "glGenFramebuffers") ||
            !load(d.bindFramebuffer, "glBindFramebuffer") ||
            !load(d.genRenderbuffers, "glGenRenderbuffers") ||
            !load(d.bindRenderbuffer, "glBindRenderbuffer") ||
            !load(d.renderbufferStorage, "glRenderbufferStorage") ||
            !load(d.framebufferRenderbuffer, "glFramebufferRenderbuffer") ||
            !load(d.checkFramebufferStatus, "glCheckFramebufferStatus")) {
            d.failure = "OpenGL lacks framebuffer objects";
            return;
        }
        d.display = candidate;
    });
    return d;
}

} // namespace

std::unique_ptr<OffscreenContext> OffscreenContext::create(std::string& error) {
    const Display& d = display();
    if (!d.failure.empty()) {
        error = d.failure;
        return nullptr;
    }
    // EGL binds the API per thread: the thread that opened the display may not be this one.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "eglCreateContext failed (EGL error 0x%04X)",
                      static_cast<unsigned>(eglGetError()));
        error = reason;
        return nullptr;
    }
    std::unique_ptr<OffscreenContext> result(new OffscreenContext);
    result->context = context;
    return result;
}

OffscreenContext::~OffscreenContext() {
    // The framebuffer and its renderbuffers go with the context.
    if (eglGetCurrentContext() == context) releaseCurrent();
    eglDestroyContext(display().display, context);
}

bool OffscreenContext::makeCurrent(std::string& error) {
    const Display& d = display();
    // The API is bound per thread, and this thread may not be the one that made the context.
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        const EGLint code = eglGetError();
        char reason[128];
        // libglvnd answers so when a GLX context is current on this thread.
        std::snprintf(reason, sizeof reason, "eglMakeCurrent failed (EGL error 0x%04X%s)",
                      static_cast<unsigned>(code),
                      code == EGL_BAD_ACCESS ? ": another GL binding is current on this thread"
                                             : "");
        error = reason;
        return false;
    }
    if (framebuffer != 0) d.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return true;
}

void OffscreenContext::releaseCurrent() {
    const Display& d = display();
    if (d.display != EGL_NO_DISPLAY)
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool OffscreenContext::fitBuffers(int newWidth, int newHeight) {
    if (newWidth < 1) newWidth = 1;
    if (newHeight < 1) newHeight = 1;
    if (framebuffer != 0 && newWidth == width && newHeight == height) return true;
    const Display& d = display();
    if (framebuffer == 0) {
        d.genFramebuffers(1, &framebuffer);
        d.genRenderbuffers(1, &colourBuffer);
        d.genRenderbuffers(1, &depthBuffer);
    }
    d.bindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
    d.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, newWidth, newHeight);
    d.bindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    d.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, newWidth, newHeight);
    d.bindRenderbuffer(GL_RENDERBUFFER, 0);
    d.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    d.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
    d.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    width = newWidth;
    height = newHeight;
    scratch.reset(new std::uint32_t[static_cast<std::size_t>(width) * height]);
    return d.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void OffscreenContext::readPixels(std::uint32_t* pixels, int columns, int rows) {
    if (framebuffer == 0 || pixels == nullptr) return;
    // The caller's pixel-store settings must not shape our read.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    // BGRA bytes are 0xAARRGGBB as little-endian words: the window's layout, less the alpha.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, scratch.get());
    glPopClientAttrib();
    int copyColumns = columns < width ? columns : width;
    int copyRows = rows < height ? rows : height;
    for (int row = 0; row < copyRows; ++row) {
        const std::uint32_t* source = scratch.get() + static_cast<std::size_t>(height - 1 - row) *
                                                          static_cast<std::size_t>(width);
        std::uint32_t* destination = pixels + static_cast<std::size_t>(row) * columns;
        for (int column = 0; column < copyColumns; ++column)
            destination[column] = source[column] & 0x00FFFFFFu;
    }
}

} // namespace layer::egl
