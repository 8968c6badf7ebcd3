// The off-screen OpenGL contexts behind the WGL calls in a page: a WebGL 2 canvas per context,
// drawn through opengl32_fixed's OpenGL 1.1, sized to the window's client area, and read back
// into the window's pixels.
#include "opengl32_egl.h"

#include <GL/gl.h>
#include <emscripten/html5_webgl.h>

#include <cstddef>

#include "opengl32_fixed.h"
#include "vislayer_web.h"

extern "C" {
int vislayer_webgl_create();
void vislayer_webgl_resize(int handle, int width, int height);
void vislayer_webgl_destroy(int handle);
void emscripten_glPixelStorei(GLenum pname, GLint param);
void emscripten_glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                             GLenum type, void* pixels);
}

namespace layer::egl {

namespace {

int handleOf(void* context) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(context));
}

// The context current while no WGL context is: GL calls made with none current (a window's
// WM_SIZE before its context exists) do nothing on Windows and Linux, and here draw on this
// unseen 1 × 1 canvas instead of failing for want of a context. Made on first need.
int nowhere() {
    static const int handle = vislayer_webgl_create();
    return handle;
}

bool readBack = true;

} // namespace

void makeNowhereCurrentIfNone() {
    if (emscripten_webgl_get_current_context() == 0)
        emscripten_webgl_make_context_current(nowhere());
}

std::unique_ptr<OffscreenContext> OffscreenContext::create(std::string& error) {
    const int handle = vislayer_webgl_create();
    if (handle == 0) {
        error = "the browser gives no WebGL 2 context";
        return nullptr;
    }
    std::unique_ptr<OffscreenContext> made(new OffscreenContext);
    made->context = reinterpret_cast<void*>(static_cast<std::intptr_t>(handle));
    return made;
}

OffscreenContext::~OffscreenContext() {
    if (emscripten_webgl_get_current_context() == handleOf(context)) releaseCurrent();
    fixed::forgetContext(handleOf(context));
    vislayer_webgl_destroy(handleOf(context));
}

bool OffscreenContext::makeCurrent(std::string& error) {
    if (emscripten_webgl_make_context_current(handleOf(context)) != EMSCRIPTEN_RESULT_SUCCESS) {
        error = "the WebGL context was lost";
        return false;
    }
    return true;
}

void OffscreenContext::releaseCurrent() {
    emscripten_webgl_make_context_current(nowhere());
}

bool OffscreenContext::fitBuffers(int columns, int rows) {
    columns = columns < 1 ? 1 : columns;
    rows = rows < 1 ? 1 : rows;
    if (columns == width && rows == height) return true;
    vislayer_webgl_resize(handleOf(context), columns, rows);
    width = columns;
    height = rows;
    scratch = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(width) * height);
    return true;
}

void OffscreenContext::readPixels(std::uint32_t* pixels, int columns, int rows) {
    fixed::flushCurrent();
    if (!scratch || pixels == nullptr || !readBack) return;
    emscripten_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // RGBA bytes are 0xAABBGGRR as little-endian words; the window wants 0x00RRGGBB.
    emscripten_glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.get());
    const int copyColumns = columns < width ? columns : width;
    const int copyRows = rows < height ? rows : height;
    for (int row = 0; row < copyRows; ++row) {
        const std::uint32_t* source = scratch.get() + static_cast<std::size_t>(height - 1 - row) *
                                                          static_cast<std::size_t>(width);
        std::uint32_t* destination = pixels + static_cast<std::size_t>(row) * columns;
        for (int column = 0; column < copyColumns; ++column) {
            const std::uint32_t rgba = source[column];
            destination[column] =
                ((rgba & 0xFFu) << 16) | (rgba & 0xFF00u) | ((rgba >> 16) & 0xFFu);
        }
    }
}

} // namespace layer::egl

namespace vislayer {

void setGlReadBack(bool on) {
    layer::egl::readBack = on;
}

int currentGlContext() {
    const int current = emscripten_webgl_get_current_context();
    return current == 0 || current == layer::egl::nowhere() ? 0 : current;
}

} // namespace vislayer
