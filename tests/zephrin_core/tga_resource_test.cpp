// decodeTgaResource on the sprite as the plug-in carries it: this test program embeds the
// plug-in's resource script, so its own module holds "TGA" 129.
#include <windows.h>

#include <gtest/gtest.h>

#include "tga_decoder.h"
#include "vislayer.h"

namespace {

class TgaResource : public ::testing::Test {
  protected:
    void SetUp() override {
        instance = GetModuleHandleA(nullptr);
        resource = FindResourceA(instance, MAKEINTRESOURCEA(129), "TGA");
        ASSERT_NE(resource, nullptr) << "error " << GetLastError();
    }
    void TearDown() override { vislayer::clearFaults(); }
    HINSTANCE instance = nullptr;
    HRSRC resource = nullptr;
};

TEST_F(TgaResource, DecodesTheEmbeddedSprite) {
    TgaImage image;
    ASSERT_EQ(decodeTgaResource(instance, resource, image), tgaOk);
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    EXPECT_EQ(image.pixelDepth, 24);
    EXPECT_EQ(image.imageType, 10);
    EXPECT_EQ(image.pixelBytes, 196608u);
    EXPECT_EQ(image.idData, nullptr);
}

TEST_F(TgaResource, RefusesWhenTheResourceCannotBeHad) {
    const struct {
        const char* call;
        int code;
    } cases[] = {
        {"LoadResource", tgaLoadFailed},
        {"LockResource", tgaLockFailed},
        {"SizeofResource", tgaTruncatedHeader}, // a size of 0: nothing may be read
    };
    for (const auto& c : cases) {
        vislayer::failCall(c.call, ERROR_RESOURCE_DATA_NOT_FOUND);
        TgaImage image;
        EXPECT_EQ(decodeTgaResource(instance, resource, image), c.code) << c.call;
        EXPECT_EQ(image.pixels, nullptr) << c.call;
        vislayer::clearFaults();
    }
}

} // namespace
