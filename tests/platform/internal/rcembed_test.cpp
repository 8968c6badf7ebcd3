// The resource embedder: what it reads from a script, which scripts and bitmaps it refuses
// (with the line), and the source it writes.
#include "rc_script.h"
#include "resource_payload.h"
#include "table_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rcembed {
namespace {

// A numeric key: the flag is true and the text stays empty.
ResourceKey id(unsigned value) {
    return {true, value, {}};
}
// A named key, taken exactly as given. Expected names must therefore already be in the upper case
// that the parser produces.
ResourceKey text(const char* value) {
    return {false, 0, value};
}

// LANGUAGE holds for the statements after it until the next one. The sublanguage sits above the
// ten bits of the primary language, so 9, 1 gives 1 << 10 | 9 = 0x409 and 7, 2 gives 0x807. The
// unquoted name wing comes out as WING, and the doubled backslash in the path as one forward
// slash.
TEST(RcScript, ReadsTheStatementsAScriptUses) {
    const char* script =
        "// The plug-in's resources\n"
        "#include <windows.h>\n"
        "#define IDB_STRIP 107\n"
        "LANGUAGE 9, 1\n"
        "102 BITMAP \"background_102.bmp\"\n"
        "/* a comment\n   over lines */ IDB_STRIP BITMAP DISCARDABLE \"res\\\\strip.bmp\"\n"
        "129 TGA \"sprite.tga\"\n"
        "LANGUAGE 0x07, 0x02\n"
        "wing rcdata \"wing.bin\" // trailing comment\n"
        "0x20 300 \"raw.bin\"\n";
    Script parsed = parseScript(script);
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->reason;
    const struct {
        ResourceKey name;
        ResourceKey type;
        unsigned language;
        const char* file;
        int line;
    } expected[] = {
        {id(102), id(bitmapType), 0x409, "background_102.bmp", 5},
        {id(107), id(bitmapType), 0x409, "res/strip.bmp", 7},
        {id(129), text("TGA"), 0x409, "sprite.tga", 8},
        {text("WING"), id(rcdataType), 0x807, "wing.bin", 10},
        {id(32), id(300), 0x807, "raw.bin", 11},
    };
    // Has to be an ASSERT, because the loop below indexes parsed.resources by the expected count.
    ASSERT_EQ(parsed.resources.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ScriptResource& r = parsed.resources[i];
        EXPECT_EQ(r.name, expected[i].name);
        EXPECT_EQ(r.type, expected[i].type);
        EXPECT_EQ(r.language, expected[i].language);
        EXPECT_EQ(r.file, expected[i].file);
        EXPECT_EQ(r.line, expected[i].line);
    }
}

TEST(RcScript, RefusesMalformedScriptsAtTheirLine) {
    const struct {
        const char* script;
        int line;
        const char* reason;
    } cases[] = {
        {"\n102 BITMAP background.bmp\n", 2, "expected a quoted file name"},
        {"102 BITMAP\n", 1, "expected a quoted file name"},
        {"102\n", 1, "has no type"},
        {"LANGUAGE 9\n102 BITMAP \"a.bmp\"\n", 1, "LANGUAGE needs two numbers"},
        {"LANGUAGE 9, 1024\n", 1, "LANGUAGE needs two numbers"},
        {"70000 BITMAP \"a.bmp\"\n", 1, "numbers go up to 65535"},
        {"1 ICON \"a.ico\"\n", 1, "ICON is not supported"},
        {"1 DIALOG 0, 0, 10, 10\n", 1, "DIALOG is not supported"},
        {"1 BITMAP \"a.bmp\"\n\n1 BITMAP \"b.bmp\"\n", 3, "first defined on line 1"},
        {"1 BITMAP \"a.bmp\n", 1, "unterminated string"},
        {"/* open\n\n1 BITMAP \"a.bmp\"\n", 1, "unterminated comment"},
        {"1 BITMAP \"\"\n", 1, "expected a quoted file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Script parsed = parseScript(c.script);
        // Stops the test here when parsing succeeds, since the next lines dereference the error.
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->line, c.line);
        EXPECT_NE(parsed.error->reason.find(c.reason), std::string::npos) << parsed.error->reason;
    }
    // The same name under another language is another resource.
    EXPECT_FALSE(parseScript("1 BITMAP \"a.bmp\"\nLANGUAGE 7, 1\n1 BITMAP \"a.bmp\"\n").error);
}

// A .bmp file: the 14-byte file header, a 40-byte info header, then `pixelBytes` bytes.
std::vector<unsigned char> bmp(int width, int height, int bits, std::size_t pixelBytes,
                               std::uint32_t offset = 54) {
    std::vector<unsigned char> file;
    // Appends the low bytes first, as the BMP format stores its numbers. A negative height arrives
    // as its unsigned bit pattern, so -3 is written as FD FF FF FF.
    auto put = [&file](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<unsigned char>(value >> 8 * i));
    };
    put('B' | 'M' << 8, 2);
    // The declared size follows pixelBytes, so a file built with too few pixels still agrees with
    // its own header and only a check of the rows can catch it.
    put(static_cast<std::uint32_t>(54 + pixelBytes), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(bits), 2);
    // Six zero fields of 4 bytes bring the info header from 16 to its 40 bytes, and the file to
    // offset 54, the default for the pixels.
    for (int i = 0; i < 6; ++i) put(0, 4);
    file.resize(54 + pixelBytes, 0xAB);
    return file;
}

TEST(BitmapPayload, DropsTheFileHeaderOfACompleteBitmap) {
    // Five pixels of 3 bytes make 15, padded to 16 because rows end on a 4-byte boundary; three
    // rows need 48.
    std::vector<unsigned char> file = bmp(5, 3, 24, 3 * 16);
    Payload payload = bitmapPayload(file);
    ASSERT_EQ(payload.error, "");
    EXPECT_EQ(payload.bytes, std::vector<unsigned char>(file.begin() + 14, file.end()));
    // Top-down rows (negative height) are as complete.
    EXPECT_EQ(bitmapPayload(bmp(5, -3, 24, 3 * 16)).error, "");
}

// Each file has a single fault, so the reason shows which check refused it. The huge bitmap would
// need nearly 2^64 bytes, too many for signed 64-bit arithmetic, and must still be reported as
// truncated. The two offsets miss on either side: 200 is past the 102-byte file, 20 is before the
// headers end at 54.
TEST(BitmapPayload, RefusesBrokenBitmaps) {
    std::vector<unsigned char> noSignature = bmp(5, 3, 24, 48);
    noSignature[0] = 'X';
    std::vector<unsigned char> overstated = bmp(5, 3, 24, 48);
    // Changes the low byte of the size field, from 102 to 255.
    overstated[2] = 0xFF; // a declared size beyond the file's end
    const struct {
        const char* what;
        std::vector<unsigned char> file;
        const char* reason;
    } cases[] = {
        {"too short", {'B', 'M', 0, 0}, "too short"},
        {"no signature", noSignature, "no \"BM\""},
        {"declared size too big", overstated, "truncated"},
        {"pixel rows missing", bmp(5, 3, 24, 47), "48 bytes of pixels expected, 47 present"},
        {"huge width", bmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 48), "truncated"},
        {"offset past the end", bmp(5, 3, 24, 48, 200), "lies outside"},
        {"offset inside the header", bmp(5, 3, 24, 48, 20), "lies outside"},
        {"zero width", bmp(0, 3, 24, 48), "invalid size"},
        {"odd bit count", bmp(5, 3, 23, 48), "23 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Payload payload = bitmapPayload(c.file);
        EXPECT_NE(payload.error.find(c.reason), std::string::npos) << payload.error;
        // A refused bitmap hands out no bytes, so a caller cannot embed part of one.
        EXPECT_TRUE(payload.bytes.empty());
    }
}

// Each array is one longer than its data for the literal's terminating zero, while the table
// records the true length: 5 and 4, or 1 and 0 for the empty item. The dash becomes \055, an octal
// escape that ends after three digits, so the 1 behind it stays a character of its own.
TEST(TableSource, HoldsEveryByteAndTheExportedTable) {
    std::vector<EmbeddedItem> items = {
        {{id(102), id(bitmapType), 0x409, "a.bmp", 1}, {0x00, 0x5C, 0x22, 0xFF}},
        {{text("WING-1"), text("TGA"), 0x409, "w.tga", 2}, {}},
    };
    std::string source = tableSource("x.rc", items);
    EXPECT_EQ(source, tableSource("x.rc", items)) << "not deterministic";
    for (const char* part :
         {"resource0[5] =\n    \"\\x00\\x5c\\x22\\xff\";", "resource1[1] = \"\";",
          "{nullptr, 2, nullptr, 102, 1033, resource0, 4},",
          "{\"TGA\", 0, \"WING\\0551\", 0, 1033, resource1, 0},",
          "vislayerResourceTable = {resources, 2};"})
        EXPECT_NE(source.find(part), std::string::npos) << part << "\n" << source;
    // With no items the table points to null, as C++ has no arrays of length zero.
    EXPECT_NE(tableSource("x.rc", {}).find("vislayerResourceTable = {nullptr, 0};"),
              std::string::npos);
}

} // namespace
} // namespace rcembed
