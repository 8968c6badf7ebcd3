// Private profile files through the Windows calls only. The file's bytes are compared with
// line breaks and blank lines set aside, since each system writes those its own way.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test works on plugin.ini in a temporary folder of its own. It usually lays down starting
// text with writeFile, changes or queries it through the Windows calls behind write and read, and
// inspects the outcome with lines, which bypasses those calls. The path is always given in full,
// since Windows looks for a bare file name in its own directory. The error constant marks the
// last-error slot before a call that should fail.
constexpr DWORD untouchedError = 0xDEADBEEF;

class Profile : public ::testing::Test {
  protected:
    // Binary mode keeps "\r\n" exactly as given, and the temporary stream closes at the end of the
    // statement, so the text is on disk before the next call reads it.
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // The file's non-blank lines, each ended by "\n".
    std::string lines() {
        std::ifstream in(path, std::ios::binary);
        std::string line, result;
        while (std::getline(in, line)) {
            // Binary reading leaves the carriage return on the line; dropping it first lets a bare
            // "\r\n" count as blank.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) result += line + "\n";
        }
        return result;
    }

    std::string read(const char* section, const char* key, const char* fallback = "none") {
        char buffer[64];
        // The returned length leaves out the terminator, so at most 63 characters come back.
        DWORD length =
            GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, path.c_str());
        return std::string(buffer, length);
    }

    BOOL write(const char* section, const char* key, const char* value) {
        // Null is passed straight through: a null value removes the key, a null key the whole
        // section.
        return WritePrivateProfileStringA(section, key, value, path.c_str());
    }

    // Declared first because the two members below are initialised from it.
    vis::test::TemporaryFolder temporary{"vis_win_profile"};
    fs::path folder = temporary.path();
    std::string path = temporary.at("plugin.ini");
};

TEST_F(Profile, NewFileGetsTheSectionAndKeys) {
    ASSERT_TRUE(write("Orlavo", "Screen_x", "50"));
    ASSERT_TRUE(write("Orlavo", "Screen_y", "50"));
    EXPECT_EQ(lines(), "[Orlavo]\nScreen_x=50\nScreen_y=50\n");
    EXPECT_EQ(read("Orlavo", "Screen_x"), "50");
    EXPECT_EQ(GetPrivateProfileIntA("Orlavo", "Screen_y", -1, path.c_str()), 50u);
}

TEST_F(Profile, ReplacedKeyKeepsEverythingElse) {
    // Screen_x also stands in [Other], so a search that ignored sections would change the wrong
    // line.
    writeFile("; settings\r\n[Other]\r\nScreen_x=7\r\n[Orlavo]\r\nScreen_x=300\r\nScreen_y=200\r\n"
              "\r\n[Last]\r\nkey=value\r\n");
    ASSERT_TRUE(write("Orlavo", "Screen_x", "50"));
    ASSERT_TRUE(write("Orlavo", "Screen_y", "50"));
    EXPECT_EQ(lines(), "; settings\n[Other]\nScreen_x=7\n[Orlavo]\nScreen_x=50\nScreen_y=50\n"
                       "[Last]\nkey=value\n");
}

TEST_F(Profile, NewKeyAndNewSectionAreAdded) {
    writeFile("[Orlavo]\r\nScreen_x=1\r\n\r\n[Other]\r\nk=v\r\n");
    ASSERT_TRUE(write("Orlavo", "Screen_y", "2"));
    ASSERT_TRUE(write("Fresh", "a", "b"));
    // The new key joins the end of its own section, ahead of [Other], while the new section goes
    // at the end of the file.
    EXPECT_EQ(lines(), "[Orlavo]\nScreen_x=1\nScreen_y=2\n[Other]\nk=v\n[Fresh]\na=b\n");
}

TEST_F(Profile, NamesMatchInAnyCase) {
    writeFile("[ORLAVO]\r\nSCREEN_X=300\r\n");
    EXPECT_EQ(read("orlavo", "screen_x"), "300");
    ASSERT_TRUE(write("Orlavo", "Screen_x", "50"));
    // The spelling already in the file stays; only the value is replaced.
    EXPECT_EQ(lines(), "[ORLAVO]\nSCREEN_X=50\n");
}

TEST_F(Profile, ReadingGivesTheDefaultAndTruncates) {
    writeFile("[s]\r\nlong=12345\r\nnumber=42abc\r\n");
    char buffer[8];
    struct Case {
        const char* key;
        const char* fallback;
        DWORD size;
        const char* expected;
    };
    // The size counts the terminator: 3 leaves room for "12", 8 cuts "fallback" to seven letters,
    // and 1 holds nothing but the zero. Trailing blanks of a default are dropped, and a null
    // default reads as empty.
    for (Case c : {Case{"long", "x", 8, "12345"}, Case{"long", "x", 3, "12"},
                   Case{"missing", "fallback", 8, "fallbac"}, Case{"missing", "fb  ", 8, "fb"},
                   Case{"missing", nullptr, 8, ""}, Case{"long", "x", 1, ""}}) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        // With no zero left in the buffer, the terminator has to come from the call.
        std::memset(buffer, '#', sizeof buffer);
        DWORD length =
            GetPrivateProfileStringA("s", c.key, c.fallback, buffer, c.size, path.c_str());
        EXPECT_EQ(length, std::strlen(c.expected));
        EXPECT_STREQ(buffer, c.expected);
    }
    // The number ends at the first character that is not a digit.
    EXPECT_EQ(GetPrivateProfileIntA("s", "number", 9, path.c_str()), 42u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "missing", 9, path.c_str()), 9u);
    EXPECT_EQ(read("s", "long", "x"), "12345");
    // A missing file is treated like a missing key: the default comes back.
    fs::remove(path);
    EXPECT_EQ(read("s", "long", "gone"), "gone");
}

TEST_F(Profile, NullNamesListSectionsAndKeys) {
    writeFile("[one]\r\na=1\r\nb=2\r\n[two]\r\n");
    char buffer[32];
    DWORD length =
        GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, path.c_str());
    // Each name ends in a zero and one more closes the list. The length, 8 here, leaves out that
    // last zero, and the explicit 9 keeps the embedded zeros in the expected string.
    EXPECT_EQ(std::string(buffer, length + 1), std::string("one\0two\0\0", 9));
    length = GetPrivateProfileStringA("one", nullptr, "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(std::string(buffer, length + 1), std::string("a\0b\0\0", 5));
    // Cut short, the last name is truncated and terminated; Windows also zeroes the final
    // byte, Wine leaves it, so only what both write is checked.
    length = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 7, path.c_str());
    // Two less than the size of 7: "one", its zero and "t" are counted, and the closing zeros are
    // not.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(buffer, 6), std::string("one\0t\0", 6));
}

TEST_F(Profile, NullValueRemovesTheKeyAndNullKeyTheSection) {
    writeFile("[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\n");
    ASSERT_TRUE(write("a", "x", nullptr));
    EXPECT_EQ(read("a", "x"), "none");
    ASSERT_TRUE(write("b", nullptr, nullptr));
    // Section [b] went together with its key z, while [a] lost only x.
    EXPECT_EQ(lines(), "[a]\ny=2\n");
}

TEST_F(Profile, UnwritableFolderFailsWithACode) {
    std::ofstream(folder / "file") << "a regular file";
    // The parent is absent in the first path and a regular file in the second; both must give the
    // same code.
    for (fs::path target : {folder / "missing" / "plugin.ini", folder / "file" / "plugin.ini"}) {
        SCOPED_TRACE(target.string());
        SetLastError(untouchedError);
        EXPECT_FALSE(
            WritePrivateProfileStringA("Orlavo", "Screen_x", "50", target.string().c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_FALSE(fs::exists(target));
    }
}

} // namespace
