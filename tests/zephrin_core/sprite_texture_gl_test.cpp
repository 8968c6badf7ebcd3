// The texture build against a real OpenGL implementation: a headless context from EGL on
// Mesa's surfaceless platform, made current for the whole suite.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "sprite_texture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One context serves the whole suite, so GL state would carry over from test to test. SetUp and
// TearDown therefore bring the sprite texture and the state checked here back to a known start.
class SpriteTextureGl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // Each early return leaves context at EGL_NO_CONTEXT, which SetUp turns into a skip, so a
        // machine without this platform does not fail the suite.
        if (getPlatformDisplay == nullptr) return;
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
        // Surfaceless offers no configs; a context without one needs no surface either.
        if (!eglBindAPI(EGL_OPENGL_API)) return;
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        if (context != EGL_NO_CONTEXT) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        }
    }
    // The display stays open, as the layer keeps its own: closing it unloads the driver
    // with allocations of its own still held.
    static void TearDownTestSuite() {
        if (context != EGL_NO_CONTEXT) {
            // A context that is still current is only marked for deletion, so it is released
            // before it is destroyed.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
    }
    void SetUp() override {
        if (context == EGL_NO_CONTEXT) GTEST_SKIP() << "no headless OpenGL context here";
        // The refusal test expects this global to be still 0 after the call, so no name from an
        // earlier test may remain in it.
        spriteTexture = 0;
    }
    void TearDown() override {
        if (spriteTexture != 0) glDeleteTextures(1, &spriteTexture);
        // These are OpenGL's initial values, and RefusedImageLeavesTheStateAlone compares against
        // them. Without the reset its result would depend on which test ran before it.
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glAlphaFunc(GL_ALWAYS, 0.0f);
    }

    static inline EGLDisplay display = EGL_NO_DISPLAY;
    static inline EGLContext context = EGL_NO_CONTEXT;
};

TgaImage decodedSprite() {
    const Bytes tga = vis::test::readBytes(ZEPHRIN_SPRITE_TGA);
    TgaImage image;
    // An ASSERT macro returns without a value and so cannot be used in a function that returns an
    // image; on failure the caller still goes on with what was decoded.
    EXPECT_EQ(decodeTga(tga.data(), tga.size(), image), tgaOk);
    return image;
}

// Reads from whichever texture is bound at the time, so the test must call it while the sprite
// texture is still bound.
GLint textureParameter(GLenum name) {
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

TEST_F(SpriteTextureGl, UploadsTheKeyedSpriteAndSetsTheState) {
    const TgaImage image = decodedSprite();
    ASSERT_EQ(buildSpriteTexture(image), 0);
    ASSERT_NE(spriteTexture, 0u);
    EXPECT_EQ(static_cast<GLuint>(integer(GL_TEXTURE_BINDING_2D)), spriteTexture);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(integer(GL_ALPHA_TEST_FUNC), GL_EQUAL);
    // Starts at a value the check rejects, so a query that writes nothing cannot pass as 0.
    GLfloat reference = -1;
    glGetFloatv(GL_ALPHA_TEST_REF, &reference);
    EXPECT_EQ(reference, 0.0f);
    EXPECT_EQ(textureParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_T), GL_CLAMP);

    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    Bytes uploaded(spriteRgbaBytes), expected(spriteRgbaBytes);
    // Rows are packed without padding, to match the keyed buffer byte for byte. A row of 256 × 4 =
    // 1024 bytes would also fit the default alignment of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
    ASSERT_EQ(keySpriteImage(image, expected.data()), 0);
    // Comparing inside EXPECT_TRUE reports the one message instead of printing the contents of
    // both buffers.
    EXPECT_TRUE(uploaded == expected) << "the texture holds other texels than the keyed image";
    // OpenGL keeps an error flag until it is read, so this one check at the end also covers the
    // queries above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SpriteTextureGl, RefusedImageLeavesTheStateAlone) {
    TgaImage image = decodedSprite();
    // Only the height changes and the pixel data stays as decoded, so the refusal has to come from
    // the stated dimensions.
    image.height = 128;
    EXPECT_EQ(buildSpriteTexture(image), spriteWrongImage);
    EXPECT_EQ(spriteTexture, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(integer(GL_ALPHA_TEST_FUNC), GL_ALWAYS);
}

} // namespace
