// Replacing a profile file when the disk fails at each step: the old file stays whole and no
// temporary file is left behind. The failures come from substituted system calls, which work
// whoever runs the test (root writes through any permission bits).
#include "profile_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/temporary_folder.h"
#include "files.h"

namespace layer::profile {
namespace {

namespace fs = std::filesystem;

// Which call fails, with which errno; the others go to the system.
struct Fault {
    const char* step;
    int errnoValue;
    DWORD expected;
};
constexpr Fault noFault{"none", 0, ERROR_SUCCESS};
Fault activeFault = noFault;

template <typename Result> Result failIf(const char* step, Result result) {
    if (std::string(activeFault.step) != step) return result;
    errno = activeFault.errnoValue;
    return static_cast<Result>(-1);
}

const FileCalls faultyCalls{
    [](const char* path, int flags, mode_t mode) {
        if (std::string(activeFault.step) == "open") return failIf("open", 0);
        return systemFileCalls().open(path, flags, mode);
    },
    // A disk that takes three bytes and then is full shows that partial writes are resumed.
    [](int fd, const void* data, size_t size) -> ssize_t {
        if (std::string(activeFault.step) == "write")
            return size > 3 ? systemFileCalls().write(fd, data, 3) : failIf("write", ssize_t{0});
        return systemFileCalls().write(fd, data, size);
    },
    [](int fd) { return systemFileCalls().fsync(fd) | failIf("fsync", 0); },
    [](int fd) { return systemFileCalls().close(fd) | failIf("close", 0); },
    [](const char* from, const char* to) {
        if (std::string(activeFault.step) == "rename") return failIf("rename", 0);
        return systemFileCalls().rename(from, to);
    },
};

class ProfileFile : public ::testing::Test {
  protected:
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string readFile() { return vis::test::readFile(path); }
    int entries() { return static_cast<int>(std::distance(fs::directory_iterator(folder), {})); }

    vis::test::TemporaryFolder temporary{"vis_profile_file"};
    fs::path folder = temporary.path();
    std::string path = temporary.at("plugin.ini");
};

TEST_F(ProfileFile, AFailingStepKeepsTheOldFileWhole) {
    const std::string old = "[Orlavo]\r\nScreen_x=300\r\n; kept\r\n";
    const Fault faults[] = {
        {"open", EROFS, ERROR_ACCESS_DENIED}, {"open", EACCES, ERROR_ACCESS_DENIED},
        {"write", ENOSPC, ERROR_DISK_FULL},   {"fsync", EIO, ERROR_WRITE_FAULT},
        {"close", EDQUOT, ERROR_DISK_FULL},   {"rename", EACCES, ERROR_ACCESS_DENIED},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.step);
        writeFile(old);
        activeFault = fault;
        EXPECT_EQ(replaceProfile(path, "[Orlavo]\r\nScreen_x=50\r\n", faultyCalls), fault.expected);
        activeFault = noFault;
        EXPECT_EQ(readFile(), old);
        EXPECT_EQ(entries(), 1) << "a temporary file was left behind";
    }
}

// What the folder held while the new text was being written, for the test below.
std::string watchedFolder;
std::vector<std::string> heldDuringWrite;

TEST_F(ProfileFile, TheNewTextHasNoNameWhileItIsWritten) {
    writeFile("[Orlavo]\r\nScreen_x=300\r\n");
    watchedFolder = folder.string();
    heldDuringWrite.clear();
    const FileCalls watchingCalls{
        systemFileCalls().open,
        [](int fd, const void* data, size_t size) -> ssize_t {
            for (const auto& entry : fs::directory_iterator(watchedFolder))
                heldDuringWrite.push_back(entry.path().filename().string());
            return systemFileCalls().write(fd, data, size);
        },
        systemFileCalls().fsync,
        systemFileCalls().close,
        systemFileCalls().rename,
    };
    ASSERT_EQ(replaceProfile(path, "[Orlavo]\r\nScreen_x=50\r\n", watchingCalls), ERROR_SUCCESS);
    // A run killed during the write would leave nothing but the old file.
    EXPECT_EQ(heldDuringWrite, std::vector<std::string>{"plugin.ini"});
    EXPECT_EQ(readFile(), "[Orlavo]\r\nScreen_x=50\r\n");
    EXPECT_EQ(entries(), 1);
}

TEST_F(ProfileFile, ReplacementKeepsPermissionsAndLinks) {
    writeFile("old");
    ::chmod(path.c_str(), 0640);
    fs::path link = folder / "link.ini";
    fs::create_symlink(path, link);
    activeFault = noFault;
    ASSERT_EQ(replaceProfile(link.string(), "new", faultyCalls), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 2);
}

TEST_F(ProfileFile, ReadingTellsMissingFilesFromMissingFolders) {
    ProfileText missing = readProfile(path);
    EXPECT_EQ(missing.error, ERROR_SUCCESS);
    EXPECT_FALSE(missing.exists);

    writeFile("[a]\nx=1\n");
    ProfileText present = readProfile(path);
    EXPECT_TRUE(present.exists);
    EXPECT_EQ(present.text, "[a]\nx=1\n");

    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {(folder / "no_such_folder" / "plugin.ini").string(), ERROR_PATH_NOT_FOUND},
        {path + "/plugin.ini", ERROR_PATH_NOT_FOUND}, // the "folder" is a regular file
        {folder.string(), ERROR_ACCESS_DENIED},       // a folder where the file should be
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProfileText result = readProfile(c.path);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(replaceProfile(c.path, "[a]\n"), c.error);
    }
}

} // namespace
} // namespace layer::profile
