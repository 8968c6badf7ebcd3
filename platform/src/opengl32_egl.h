// Headless desktop OpenGL for the WGL calls: an EGL context on Mesa's surfaceless platform
// (compatibility profile) that draws into an off-screen colour and 24-bit depth buffer of a
// chosen size, and reads it back as window pixels. Knows nothing of windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace layer::egl {

class OffscreenContext {
  public:
    // A new context, or null with a short reason in `error` when EGL or the context is not
    // available. Does not make it current.
    static std::unique_ptr<OffscreenContext> create(std::string& error);
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // Makes this context current on the calling thread, without a surface: its off-screen
    // buffers, once made, are bound for drawing and reading. False with a short reason in
    // `error` when EGL refuses.
    bool makeCurrent(std::string& error);
    // Makes no context current on the calling thread.
    static void releaseCurrent();

    // Gives the off-screen buffers the size width × height (each at least 1), making them on
    // first use; a change of size makes new, uninitialised buffers. Needs this context
    // current. False when the buffers cannot be made complete.
    bool fitBuffers(int width, int height);
    int bufferWidth() const { return width; }
    int bufferHeight() const { return height; }

    // Copies the drawn frame into `pixels` (columns × rows values 0x00RRGGBB, top row first):
    // the overlap of the buffers and the destination, from the top-left corner. Needs this
    // context current.
    void readPixels(std::uint32_t* pixels, int columns, int rows);

  private:
    OffscreenContext() = default;
    void* context = nullptr; // EGLContext
    unsigned framebuffer = 0;
    unsigned colourBuffer = 0;
    unsigned depthBuffer = 0;
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint32_t[]> scratch; // bottom-up read-back of width × height
};

} // namespace layer::egl
