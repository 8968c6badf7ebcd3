// The settings path built from the library's file name inside a 260-character buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings_path.h"

namespace {

struct PathCase {
    const char* name;
    std::string library;
    std::string expected; // empty: refused
    bool fits;
};

std::string directoryOfLength(std::size_t length) {
    // "C:\" then filler, ending in a backslash, `length` characters in all.
    std::string d = "C:\\";
    while (d.size() + 1 < length) d += 'd';
    return d + "\\";
}

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsPath : public testing::TestWithParam<PathCase> {};

TEST_P(SettingsPath, ReplacesTheFileName) {
    const PathCase& c = GetParam();
    ASSERT_LT(c.library.size(), settingsPathSize);
    // A sentinel after the buffer shows any write past its end.
    char buffer[settingsPathSize + 8];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.library.c_str(), c.library.size() + 1);

    EXPECT_EQ(replaceFileNameWithSettings(buffer, settingsPathSize), c.fits);
    EXPECT_EQ(std::string(buffer), c.expected);
    for (std::size_t i = settingsPathSize; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#');
}

// 249 characters of directory plus "plugin.ini" (10) and the zero fill 260 exactly.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsPath,
    testing::Values(PathCase{"WindowsPath", "C:\\Program Files\\Player\\Plugins\\vis_orlavo.dll",
                             "C:\\Program Files\\Player\\Plugins\\plugin.ini", true},
                    PathCase{"NoSeparator", "vis_orlavo.dll", "plugin.ini", true},
                    PathCase{"SlashPath", "/opt/vis/plugins/vis_orlavo.so",
                             "/opt/vis/plugins/plugin.ini", true},
                    PathCase{"LastSeparatorWins", "C:\\a/b\\c/vis.dll", "C:\\a/b\\c/plugin.ini",
                             true},
                    PathCase{"DirectoryOnly", "C:\\Player\\", "C:\\Player\\plugin.ini", true},
                    PathCase{"EmptyName", "", "plugin.ini", true},
                    PathCase{"JustFits", directoryOfLength(249) + "x.dll",
                             directoryOfLength(249) + "plugin.ini", true},
                    PathCase{"OneTooLong", directoryOfLength(250) + "x.dll", "", false}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(SettingsPath, UnterminatedNameIsRefused) {
    char buffer[settingsPathSize];
    std::memset(buffer, 'a', sizeof buffer);
    buffer[3] = '\\';
    EXPECT_FALSE(replaceFileNameWithSettings(buffer, settingsPathSize));
    EXPECT_EQ(buffer[0], '\0');
}

} // namespace
