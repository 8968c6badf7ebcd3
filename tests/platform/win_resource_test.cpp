// Finding, loading and sizing the fixture library's resources, in Windows terms only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD untouchedError = 0xDEADBEEF;

class FixtureResources : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryA(FIXTURE_LIBRARY);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }

    // The bytes of a resource found by FindResourceA, through LoadResource and LockResource.
    std::string bytesOf(HRSRC resource) {
        HGLOBAL loaded = LoadResource(module, resource);
        EXPECT_NE(loaded, nullptr);
        const void* data = LockResource(loaded);
        EXPECT_NE(data, nullptr);
        if (!data) return {};
        return std::string(static_cast<const char*>(data), SizeofResource(module, resource));
    }

    HMODULE module = nullptr;
};

struct Found {
    LPCSTR name;
    LPCSTR type;
    const char* content; // the leading bytes of the resource
    std::size_t size;
};

// The bitmap's resource starts with its info header: size 40, 5 x 3, 1 plane, 24 bits.
const char bitmapHeader[] = "\x28\0\0\0\x05\0\0\0\x03\0\0\0\x01\0\x18\0";

TEST_F(FixtureResources, FoundByNumberStringAndType) {
    const Found cases[] = {
        {MAKEINTRESOURCE(102), RT_BITMAP, bitmapHeader, 40 + 3 * 16},
        {"#102", "#2", bitmapHeader, 40 + 3 * 16},
        {MAKEINTRESOURCE(129), "BLOB", "FIXTURE-BLOB", 12},
        {MAKEINTRESOURCE(129), "blob", "FIXTURE-BLOB", 12},
        {"#129", "Blob", "FIXTURE-BLOB", 12},
        {"GREETING", RT_RCDATA, "Hello from the fixture\n", 23},
        {"greeting", MAKEINTRESOURCE(10), "Hello from the fixture\n", 23},
    };
    for (const Found& c : cases) {
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(LOWORD(c.name)) : c.name);
        HRSRC resource = FindResourceA(module, c.name, c.type);
        ASSERT_NE(resource, nullptr) << "error " << GetLastError();
        EXPECT_EQ(SizeofResource(module, resource), c.size);
        std::string bytes = bytesOf(resource);
        std::size_t prefix =
            c.content == bitmapHeader ? sizeof bitmapHeader - 1 : std::strlen(c.content);
        EXPECT_EQ(bytes.substr(0, prefix), std::string(c.content, prefix));
    }
}

TEST_F(FixtureResources, BitmapRowsArePaddedAndBottomUp) {
    std::string bytes = bytesOf(FindResourceA(module, MAKEINTRESOURCE(102), RT_BITMAP));
    ASSERT_EQ(bytes.size(), 40u + 3 * 16);
    // The first stored row is the bottom one (y = 2); pixel (x, y) is RGB(50x+5, 100y+7,
    // 255-30x-50y), stored blue, green, red, and each 15-byte row ends in one zero pad byte.
    for (int row = 0; row < 3; ++row) {
        int y = 2 - row;
        for (int x = 0; x < 5; ++x) {
            const auto* pixel =
                reinterpret_cast<const unsigned char*>(&bytes[40 + row * 16 + x * 3]);
            EXPECT_EQ(pixel[0], 255 - 30 * x - 50 * y);
            EXPECT_EQ(pixel[1], 100 * y + 7);
            EXPECT_EQ(pixel[2], 50 * x + 5);
        }
        EXPECT_EQ(bytes[40 + row * 16 + 15], '\0');
    }
}

TEST_F(FixtureResources, MissingTypeAndNameHaveTheirOwnCodes) {
    const struct {
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    } cases[] = {
        {MAKEINTRESOURCE(999), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCE(129), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"GREETINGS", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCE(102), "NOSUCHTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCE(129), "BLOBS", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(IS_INTRESOURCE(c.type) ? std::to_string(LOWORD(c.type)) : c.type);
        SetLastError(untouchedError);
        EXPECT_EQ(FindResourceA(module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

} // namespace
