// What this layer's profile files do where Windows leaves room or would corrupt the file: exact
// bytes (LF for new files), refused line breaks, path lengths, injected and real write failures.
#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Makes an empty folder for each test and removes it afterwards, whatever permissions the test
// left on the folder. The path of plugin.ini is only prepared; the file appears when a test or the
// layer writes it.
class LayerProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests running at the same time in separate folders.
        folder = fs::temp_directory_path() /
                 ("vis_layer_profile_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left a folder behind; its files would spoil
        // the checks for missing files and for the number of entries.
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "plugin.ini").string();
    }
    void TearDown() override {
        vislayer::clearFaults();
        // ReadOnlyFolderIsRefused takes the owner's write permission away. Without it an ordinary
        // user could not delete the entries, and remove_all would throw.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder);
    }

    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
    // string, not an error.
    std::string readFile() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The folder's entries: a temporary file left behind shows here.
    int entries() { return static_cast<int>(std::distance(fs::directory_iterator(folder), {})); }

    fs::path folder;
    std::string path;
};

// Writes first to a missing file and then to one with CRLF and uneven spacing, as the two take
// their line ends from different places.
TEST_F(LayerProfile, ExactBytesAreKept) {
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(readFile(), "[Orlavo]\nScreen_x=50\n");

    const std::string before = "; keep me \r\n[Orlavo]\r\nScreen_x = 300\r\n\r\n[b]\r\n y=1 \r\n";
    writeFile(before);
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_y", "50", path.c_str()));
    // Screen_x keeps its spaces, Screen_y joins the end of its section ahead of the blank line,
    // and the comment and section b are untouched down to their trailing spaces.
    EXPECT_EQ(readFile(),
              "; keep me \r\n[Orlavo]\r\nScreen_x = 50\r\nScreen_y=50\r\n\r\n[b]\r\n y=1 \r\n");
    EXPECT_EQ(entries(), 1);
}

// A line break, a bracket or an equals sign in the wrong place would make the file parse
// differently afterwards, so the call must refuse it and not write a shortened or escaped form.
TEST_F(LayerProfile, StructureBreakingTextIsRefused) {
    const std::string before = "[Orlavo]\nScreen_x=300\n";
    writeFile(before);
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Orlavo", "Screen_x", "50\n[Evil]"},
        {"Orlavo", "Screen_x", "50\r"},
        {"Orlavo", "Screen\nx", "50"},
        {"Orlavo", "a=b", "50"},
        {"Orlavo", "[x]", "50"},
        {"Or]lavo", "Screen_x", "50"},
        {"Orlavo\r\n", "Screen_x", "50"},
        {nullptr, "Screen_x", "50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "|" + c.key + "|" + c.value);
        // Makes sure that the code checked below was set by this row's call and not by the one
        // before.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(readFile(), before);
    }
}

TEST_F(LayerProfile, PathLengthLimit) {
    // MAX_PATH counts the terminating zero: 259 characters are the longest name.
    std::string prefix = (folder / "").string();
    // Guards the unsigned subtraction that follows. A prefix of 50 characters leaves 260 - 1 - 50
    // = 209 for the name.
    ASSERT_LT(prefix.size(), 200u);
    std::string longest = prefix + std::string(MAX_PATH - 1 - prefix.size(), 'p');
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "v", longest.c_str()));
    EXPECT_TRUE(fs::exists(longest));

    for (const std::string& tooLong : {longest + "q", longest + "qq"}) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", tooLong.c_str())) << tooLong.size();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_FALSE(fs::exists(tooLong));
    }
}

// The first failure is injected and needs no special file system state; the second is real, as a
// folder cannot be written as a file.
TEST_F(LayerProfile, FailuresLeaveTheOldFileWhole) {
    const std::string before = "[Orlavo]\nScreen_x=300\n";
    writeFile(before);

    vislayer::failCall("WritePrivateProfileStringA", ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(), before);

    // A folder in place of the file.
    std::string folderPath = folder.string();
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", folderPath.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // plugin.ini from the start of the test is the one entry allowed; a second would be a remnant
    // of a failed write.
    EXPECT_EQ(entries(), 1);
}

TEST_F(LayerProfile, ReadOnlyFolderIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the profile "
                        "file suite covers this with a failing rename";
    const std::string before = "[Orlavo]\nScreen_x=300\n";
    writeFile(before);
    // Leaves the file's own mode alone, so only the missing right to change the folder can cause
    // the refusal. The folder can still be read and searched for the checks below.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(entries(), 1);
}

// Read-only by its permission bits, whoever runs the test: refused like a read-only file on
// Windows, not replaced through the folder.
TEST_F(LayerProfile, ReadOnlyFileIsRefused) {
    const std::string before = "[Orlavo]\nScreen_x=300\n";
    writeFile(before);
    // Sets the mode to exactly 0440. As the folder is still writable, replacing the file by a
    // rename would work, so this passes only if the layer respects the file's own bits.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(entries(), 1);
}

// Deletes a section through a null key and a key through a null value while no file exists, then
// writes a value that is already there.
TEST_F(LayerProfile, UnchangedOrDeletedNothingWritesNothing) {
    // Removing what is not there creates no file; rewriting a value leaves the file alone.
    EXPECT_TRUE(WritePrivateProfileStringA("Orlavo", nullptr, nullptr, path.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", nullptr, path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    writeFile("[Orlavo]\nScreen_x=50\n");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode number means that no new file was renamed over the old one.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
}

} // namespace
