// Loading libraries, finding exports and a module's file name, in Windows terms only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../support/temporary_folder.h"

namespace {

constexpr DWORD untouchedError = 0xDEADBEEF;
constexpr char sentinel = '\x7F';

std::string fileNameOf(const std::string& path) {
    return path.substr(path.find_last_of("/\\") + 1);
}

class LoadedFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryA(FIXTURE_LIBRARY);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override {
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }

    // The full name GetModuleFileNameA reports with a roomy buffer.
    std::string fullName() {
        char name[MAX_PATH];
        DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
        return std::string(name, length);
    }

    HMODULE module = nullptr;
};

TEST_F(LoadedFixture, FileNameIsTheLibrarysFullPath) {
    std::string name = fullName();
    EXPECT_EQ(name.size(), std::strlen(name.c_str()));
    EXPECT_EQ(fileNameOf(name), fileNameOf(FIXTURE_LIBRARY));
    // Loading by that name reaches the same module, so it is a complete path to it.
    HMODULE again = LoadLibraryA(name.c_str());
    EXPECT_EQ(again, module);
    if (again) {
        EXPECT_TRUE(FreeLibrary(again));
    }
}

TEST_F(LoadedFixture, FileNameTruncatesToTheBuffer) {
    const std::string name = fullName();
    const DWORD length = static_cast<DWORD>(name.size());
    struct Case {
        DWORD size;
        DWORD result;
        bool truncated;
    };
    for (Case c : {Case{1, 1, true}, Case{4, 4, true}, Case{length, length, true},
                   Case{length + 1, length, false}}) {
        SCOPED_TRACE(c.size);
        char buffer[MAX_PATH + 8];
        std::memset(buffer, sentinel, sizeof buffer);
        SetLastError(untouchedError);
        EXPECT_EQ(GetModuleFileNameA(module, buffer, c.size), c.result);
        if (!c.truncated) {
            EXPECT_EQ(std::string(buffer, length + 1), name + '\0');
            EXPECT_EQ(buffer[length + 1], sentinel) << "written past the terminator";
            continue;
        }
        // Cut to the buffer: current Windows ends it with a zero in the last place and reports
        // the short buffer; the older behaviour, which Wine keeps, fills all of it unterminated.
        // Either way nothing past the buffer is written.
        EXPECT_EQ(std::string(buffer, c.size - 1), name.substr(0, c.size - 1));
        EXPECT_EQ(buffer[c.size], sentinel) << "written past the buffer";
        if (buffer[c.size - 1] == '\0') {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        } else {
            EXPECT_EQ(buffer[c.size - 1], name[c.size - 1]);
        }
    }
}

TEST_F(LoadedFixture, ExportsAreFoundOnlyByTheirOwnNames) {
    EXPECT_NE(GetProcAddress(module, "fixtureRun"), nullptr);
    // A missing name, and a function the library calls but does not export.
    for (const char* name : {"noSuchFunction", "GetModuleFileNameA", "FixtureRun"}) {
        SCOPED_TRACE(name);
        SetLastError(untouchedError);
        EXPECT_EQ(GetProcAddress(module, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
}

TEST(LoadLibrary, FailsWithTheReasonForBadFiles) {
    const vis::test::TemporaryFolder temporary{"vis_module_test"};
    const std::filesystem::path& folder = temporary.path();
    std::filesystem::path notALibrary = folder / "not_a_library.dll";
    std::ofstream(notALibrary) << "This is text, not a library.\n";
    struct Case {
        std::string path;
        DWORD error;
    };
    for (const Case& c : {Case{(folder / "no_such_library.dll").string(), ERROR_MOD_NOT_FOUND},
                          Case{(folder / "no_such_dir" / "x.dll").string(), ERROR_MOD_NOT_FOUND},
                          Case{notALibrary.string(), ERROR_BAD_EXE_FORMAT}}) {
        SCOPED_TRACE(c.path);
        SetLastError(untouchedError);
        EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

} // namespace
