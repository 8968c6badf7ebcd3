// The layer's pixel formats, rendering contexts and buffer swap: OpenGL drawn headless and
// read back into the window's pixels.
#include <windows.h>

#include <GL/gl.h>

#include <gtest/gtest.h>
#include <vislayer.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "gl_window.h"

namespace {

// Put into the last error before a call that should fail, so that a code left by an earlier call
// cannot pass for the one expected.
constexpr DWORD marker = 0xDEADBEEF;

// Size and version 1 are what the Win32 calls require of a descriptor. The fields left at zero ask
// for nothing particular, so only the flags state a demand.
PIXELFORMATDESCRIPTOR openGlRequest() {
    PIXELFORMATDESCRIPTOR request = {};
    request.nSize = sizeof request;
    request.nVersion = 1;
    request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    return request;
}

// A frameless window without a pixel format.
struct PlainWindow {
    // The class has to be registered before the window can be created from it. WS_POPUP brings no
    // border or caption, so the client area is the full 64 × 48.
    PlainWindow() {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "WglPlain";
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, "WglPlain", "", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                 nullptr, nullptr);
        dc = GetDC(window);
    }
    // Undone in reverse: the context goes back while its window exists, and a class can be
    // unregistered only once no window uses it. The next PlainWindow can then register the same
    // name again.
    ~PlainWindow() {
        ReleaseDC(window, dc);
        DestroyWindow(window);
        UnregisterClassA("WglPlain", nullptr);
    }
    HWND window;
    HDC dc;
};

TEST(PixelFormat, OneFormatOfRgba8WithDepth24DoubleBuffered) {
    PlainWindow plain;
    PIXELFORMATDESCRIPTOR request = openGlRequest();
    ASSERT_EQ(ChoosePixelFormat(plain.dc, &request), 1);
    EXPECT_EQ(DescribePixelFormat(plain.dc, 1, 0, nullptr), 1); // the highest index

    PIXELFORMATDESCRIPTOR format;
    // Filled with junk first, so that a field the call leaves alone fails its check: cAccumBits
    // would read 171 instead of 0.
    std::memset(&format, 0xAB, sizeof format);
    ASSERT_EQ(DescribePixelFormat(plain.dc, 1, sizeof format, &format), 1);
    EXPECT_EQ(format.nSize, sizeof format);
    EXPECT_EQ(format.dwFlags, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER);
    EXPECT_EQ(format.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(format.cColorBits, 32);
    EXPECT_EQ(format.cRedBits, 8);
    EXPECT_EQ(format.cAlphaBits, 8);
    EXPECT_EQ(format.cDepthBits, 24);
    EXPECT_EQ(format.cAccumBits, 0);
}

TEST(PixelFormat, RefusesWhatItCannotOffer) {
    PlainWindow plain;
    PIXELFORMATDESCRIPTOR request = openGlRequest();
    // Size and version stay valid in the copy, so a refusal can only come from its flags.
    PIXELFORMATDESCRIPTOR gdiOnly = request;
    gdiOnly.dwFlags = PFD_DRAW_TO_WINDOW;
    HDC memory = CreateCompatibleDC(nullptr);
    PIXELFORMATDESCRIPTOR format;
    // The calls capture the locals by reference and run in the loop below, so the memory context
    // may be deleted only after it. Both int and BOOL results fit the int signature, and 0 means
    // failure for either.
    const struct {
        const char* what;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"no OpenGL asked for", [&] { return ChoosePixelFormat(plain.dc, &gdiOnly); },
         ERROR_INVALID_PARAMETER},
        {"no request", [&] { return ChoosePixelFormat(plain.dc, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"choose on a memory context", [&] { return ChoosePixelFormat(memory, &request); },
         ERROR_INVALID_HANDLE},
        {"describe format 2",
         [&] { return DescribePixelFormat(plain.dc, 2, sizeof format, &format); },
         ERROR_INVALID_PARAMETER},
        {"set format 2", [&] { return SetPixelFormat(plain.dc, 2, &request); },
         ERROR_INVALID_PIXEL_FORMAT},
        {"set on a memory context", [&] { return SetPixelFormat(memory, 1, &request); },
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Needed for each row: the first two expect the same error, so without the reset the
        // second could pass on what the first left behind.
        SetLastError(marker);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    DeleteDC(memory);
}

TEST(PixelFormat, IsSetOnceAndNeededForAContext) {
    PlainWindow plain;
    PIXELFORMATDESCRIPTOR request = openGlRequest();
    // The context is asked for before any format is set; after the calls below, the refusal could
    // no longer be seen.
    SetLastError(marker);
    EXPECT_EQ(wglCreateContext(plain.dc), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PIXEL_FORMAT));
    EXPECT_TRUE(SetPixelFormat(plain.dc, 1, &request));
    EXPECT_TRUE(SetPixelFormat(plain.dc, 1, &request)); // the same again is harmless
    // The window has format 1 by now. The table in the test above tries index 2 on a window that
    // has none.
    EXPECT_FALSE(SetPixelFormat(plain.dc, 2, &request));
}

TEST(RenderingContext, LivesFromCreateToDeleteAndIsCurrentOnlyHere) {
    PlainWindow plain;
    PIXELFORMATDESCRIPTOR request = openGlRequest();
    ASSERT_TRUE(SetPixelFormat(plain.dc, 1, &request));
    // Counts are compared with this starting value, so contexts that exist already do not matter.
    const int before = vislayer::liveHandles().glContexts;
    HGLRC context = wglCreateContext(plain.dc);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(vislayer::liveHandles().glContexts, before + 1);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    ASSERT_TRUE(wglMakeCurrent(plain.dc, context));
    EXPECT_EQ(wglGetCurrentContext(), context);
    // glGetString needs a current context. The compatibility profile matters because
    // drawRedTopHalf uses glBegin and glEnd, which a core profile does not have.
    EXPECT_NE(
        std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION))).find("Compatibility"),
        std::string::npos);
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_EQ(depthBits, 24);

    // Another thread can neither make it current nor delete it while it is current here.
    DWORD otherError = 0;
    // Both start as TRUE, so the checks for FALSE hold only if the thread really stored a refusal.
    BOOL otherMade = TRUE, otherDeleted = TRUE;
    std::thread([&] {
        otherMade = wglMakeCurrent(plain.dc, context);
        otherDeleted = wglDeleteContext(context);
        // The last error belongs to the thread, so it has to be read in here. Coming after the
        // delete, it is that call's error which is checked. The join makes all three results ready
        // before they are read outside.
        otherError = GetLastError();
    }).join();
    EXPECT_FALSE(otherMade);
    EXPECT_FALSE(otherDeleted);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_BUSY));

    // Deleting the current context makes none current first.
    EXPECT_TRUE(wglDeleteContext(context));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(vislayer::liveHandles().glContexts, before);
    // The handle is spent: a second delete and a later attempt to make it current both fail, while
    // passing two nulls succeeds even though nothing is current.
    SetLastError(marker);
    EXPECT_FALSE(wglDeleteContext(context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(wglMakeCurrent(plain.dc, context));
    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
}

TEST(RenderingContext, InjectedFailuresLeaveNothingBehind) {
    PlainWindow plain;
    PIXELFORMATDESCRIPTOR request = openGlRequest();
    ASSERT_TRUE(SetPixelFormat(plain.dc, 1, &request));
    const int before = vislayer::liveHandles().glContexts;
    // One injected failure serves one call: the next wglCreateContext below succeeds without the
    // faults being cleared in between.
    vislayer::failCall("wglCreateContext", 1234);
    EXPECT_EQ(wglCreateContext(plain.dc), nullptr);
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(vislayer::liveHandles().glContexts, before);

    HGLRC context = wglCreateContext(plain.dc);
    ASSERT_NE(context, nullptr);
    vislayer::failCall("wglMakeCurrent", 4321);
    EXPECT_FALSE(wglMakeCurrent(plain.dc, context));
    EXPECT_EQ(GetLastError(), 4321u);
    // A failed wglMakeCurrent must not leave the context half installed; it stays an ordinary
    // context that can be deleted.
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_TRUE(wglDeleteContext(context));
    // Faults are process-wide, so none may remain for the tests that follow.
    vislayer::clearFaults();
}

// Clears to blue and fills the upper half of a width × height picture with red.
void drawRedTopHalf(int width, int height) {
    glViewport(0, 0, width, height);
    // The alpha of 0.5 is there to be lost: if it were copied, the blue pixels would not compare
    // equal to 0x0000FF.
    glClearColor(0.0f, 0.0f, 1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex2f(-1.0f, 0.0f);
    glVertex2f(1.0f, 0.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
}

TEST(SwapBuffers, CopiesTheFrameTopRowFirstWithoutAlpha) {
    GlWindow gl(40, 30);
    drawRedTopHalf(40, 30);
    // OpenGL counts rows from the bottom, the view from the top, so red in rows 0 to 14 shows that
    // the picture was turned over. The columns tested are 0, 13, 26 and 39, both edges included.
    vislayer::PixelView view = gl.swap();
    ASSERT_EQ(view.width, 40);
    ASSERT_EQ(view.height, 30);
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 40; column += 13)
            ASSERT_EQ(view.pixels[row * 40 + column], row < 15 ? 0xFF0000u : 0x0000FFu)
                << "row " << row << ", column " << column;
}

TEST(SwapBuffers, BuffersFollowTheClientSize) {
    GlWindow gl(40, 30);
    // Only the window is resized, with no call to the layer about its buffers; the next frame has
    // to find them at 70 × 50.
    ASSERT_TRUE(SetWindowPos(gl.window, nullptr, 0, 0, 70, 50, SWP_NOMOVE | SWP_NOZORDER));
    drawRedTopHalf(70, 50);
    vislayer::PixelView view = gl.swap();
    ASSERT_EQ(view.width, 70);
    ASSERT_EQ(view.height, 50);
    EXPECT_EQ(view.pixels[0], 0xFF0000u);
    EXPECT_EQ(view.pixels[69], 0xFF0000u);
    EXPECT_EQ(view.pixels[49 * 70 + 69], 0x0000FFu); // the corner only the new size has
    // At height 50 the red rows are 0 to 24, so row 26 lies just below the edge.
    EXPECT_EQ(view.pixels[26 * 70], 0x0000FFu);

    // The depth buffer must keep its 24 bits through the change of size as well.
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_EQ(depthBits, 24);
}

TEST(SwapBuffers, NeedsAWindowWithAPixelFormat) {
    PlainWindow plain;
    HDC memory = CreateCompatibleDC(nullptr);
    // The two refusals differ: a memory context has no window at all, while the plain window only
    // lacks a pixel format.
    SetLastError(marker);
    EXPECT_FALSE(SwapBuffers(memory));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(marker);
    EXPECT_FALSE(SwapBuffers(plain.dc));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PIXEL_FORMAT));
    DeleteDC(memory);
}

} // namespace
