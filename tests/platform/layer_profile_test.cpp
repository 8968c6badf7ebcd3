// What this layer's profile files do where Windows leaves room or would corrupt the file: exact
// bytes (LF for new files), refused line breaks, path lengths, injected and real write failures,
// symbolic links, other users' files, and a writer that runs as an unprivileged user.
#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "../support/temporary_folder.h"
#include <string>

#include "files.h"
#include "shell_command.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and the path of a plugin.ini in it. The file itself does not
// exist until a test or the layer writes it, so a test can begin with either a new or an existing
// file.
class LayerProfile : public ::testing::Test {
  protected:
    // Injected faults live in the layer, not in this object, so an armed one could otherwise reach
    // the next test.
    void TearDown() override { vislayer::clearFaults(); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // bytes are in the file before the next call reads it.
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string readFile() { return vis::test::readFile(path); }
    // The folder's entries: a temporary file left behind shows here.
    int entries() { return static_cast<int>(std::distance(fs::directory_iterator(folder), {})); }

    // Must stay the first of the three: folder and path are initialised from it, and members are
    // built in the order of declaration.
    vis::test::TemporaryFolder temporary{"vis_layer_profile"};
    fs::path folder = temporary.path();
    std::string path = temporary.at("plugin.ini");
};

// Covers both origins of a file: one the layer creates, which gets LF, and an existing one with
// CRLF, where only the addressed line may change.
TEST_F(LayerProfile, ExactBytesAreKept) {
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(readFile(), "[Orlavo]\nScreen_x=50\n");

    // The odd spaces and the blank line are bait for a writer that normalises. Changing Screen_x
    // keeps the spaces around its equals sign; the added Screen_y has none, takes the file's CRLF
    // and goes after the section's last key, before the blank line.
    const std::string before = "; keep me \r\n[Orlavo]\r\nScreen_x = 300\r\n\r\n[b]\r\n y=1 \r\n";
    writeFile(before);
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Orlavo", "Screen_y", "50", path.c_str()));
    EXPECT_EQ(readFile(),
              "; keep me \r\n[Orlavo]\r\nScreen_x = 50\r\nScreen_y=50\r\n\r\n[b]\r\n y=1 \r\n");
    EXPECT_EQ(entries(), 1);
}

// Each text but the null section would be read back as something else if it were written:
// "50\n[Evil]" would open a section of its own, and key "a=b" would come back as key "a" with a
// value starting with "b=".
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
        // A std::string cannot be built from a null pointer, hence the substitute for the section.
        // Keys and values are never null in this table and are appended as they are.
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "|" + c.key + "|" + c.value);
        // Clears the code left by the previous row, which would otherwise satisfy the check below
        // even if this call set none.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(readFile(), before);
    }
}

TEST_F(LayerProfile, PathLengthLimit) {
    // MAX_PATH counts the terminating zero: 259 characters are the longest name.
    std::string prefix = (folder / "").string();
    // Keeps the subtraction below from wrapping, as its operands are unsigned. With a prefix of 40
    // characters, separator included, the name gets 260 - 1 - 40 = 219 letters.
    ASSERT_LT(prefix.size(), 200u);
    std::string longest = prefix + std::string(MAX_PATH - 1 - prefix.size(), 'p');
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "v", longest.c_str()));
    EXPECT_TRUE(fs::exists(longest));

    // 260 and 261 characters: the first length over the limit and the one after it.
    for (const std::string& tooLong : {longest + "q", longest + "qq"}) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", tooLong.c_str())) << tooLong.size();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_FALSE(fs::exists(tooLong));
    }
}

// Checks two failures: one injected by function name, where the path itself is fine, and one the
// file system causes because the path names a folder.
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
    // Only plugin.ini may be there: neither failed write may leave a temporary file in the folder.
    EXPECT_EQ(entries(), 1);
}

TEST_F(LayerProfile, ReadOnlyFolderIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the profile "
                        "file suite covers this with a failing rename";
    const std::string before = "[Orlavo]\nScreen_x=300\n";
    writeFile(before);
    // plugin.ini keeps its own write permission, so the refusal can come only from the folder, in
    // which no file can be created or renamed now. Read and search permission stay, which readFile
    // and entries need.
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
    // Without an option argument the permissions are replaced, not added, so the mode becomes
    // 0440. The folder stays writable: renaming a new file over this one would succeed, and root
    // could even open it for writing, so the layer has to look at the bits itself.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(entries(), 1);
}

// A null key asks for the whole section to be deleted, a null value for one key. Both count as
// success when there is nothing to delete.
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
    // Renaming a new file over the old one would give the path another inode number, even with
    // equal bytes.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
}

// What a folder holds, entry by entry, links not followed: a write must change only the file it
// names, and a refused one nothing at all.
struct Entry {
    mode_t mode; // type and permission bits
    uid_t owner;
    gid_t group;
    std::string content; // a regular file's bytes, a link's target
    // Compares all four members, so comparing two snapshots shows a changed mode, owner, group or
    // content as well as an added or missing path.
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// GoogleTest finds this by argument type and uses it in failure messages. The mode is printed in
// octal, so a regular file with 0640 reads 100640; the ids after it need the switch back to
// decimal.
void PrintTo(const Entry& entry, std::ostream* out) {
    *out << std::oct << entry.mode << std::dec << " " << entry.owner << ":" << entry.group << " "
         << testing::PrintToString(entry.content);
}

// The iterator does not descend into linked folders by default, so a file reachable through such a
// link is listed once, under its real path.
Snapshot snapshot(const fs::path& folder) {
    Snapshot entries;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        struct stat info;
        // lstat describes the link itself; stat would report the target and hide that a link had
        // been replaced by a plain file.
        if (lstat(item.path().c_str(), &info) != 0) continue;
        Entry entry{info.st_mode, info.st_uid, info.st_gid, ""};
        if (S_ISLNK(info.st_mode))
            entry.content = fs::read_symlink(item.path()).string();
        else if (S_ISREG(info.st_mode))
            entry.content = vis::test::readFile(item.path());
        // Relative names such as "sub/b.ini" are the keys, the same form the tables use for the
        // files they name.
        entries[item.path().lexically_relative(folder).string()] = entry;
    }
    return entries;
}

// umask can only be read by setting it, so a value is put in and the old one restored at once. It
// belongs to the whole process: a file another thread created between the two calls would get 022.
mode_t currentUmask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// Every file made by put starts with this; setting Screen_x to 50 turns it into newText.
const std::string oldText = "[Orlavo]\nScreen_x=300\n";
const std::string newText = "[Orlavo]\nScreen_x=50\n"; // also what a new file gets

// The mode is set after writing, so the umask has no say in it and even a 0444 file can be filled.
// A failed assertion leaves only this function; callers stop through ASSERT_NO_FATAL_FAILURE.
void put(const fs::path& path, mode_t mode) {
    std::ofstream(path, std::ios::binary) << oldText;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The unprivileged user and group, or -1.
uid_t nobodyUser() {
    // Null when the system has no such user. chown takes -1 as "leave unchanged", so
    // ProfileAsNobody checks for it before its rows hand over any file.
    const passwd* user = getpwnam("nobody");
    return user ? user->pw_uid : static_cast<uid_t>(-1);
}
gid_t nobodyGroup() {
    const group* entry = getgrnam("nogroup");
    return entry ? entry->gr_gid : static_cast<gid_t>(-1);
}

// plugin.ini is a link in every row; `written` is the file that must receive the new text, or
// empty when the write is refused and the folder must stay exactly as it was.
struct LinkCase {
    const char* name;
    // Runs before the first snapshot, so what it creates counts as the initial state.
    std::function<void(const fs::path& folder)> make;
    // ERROR_SUCCESS means that the write must succeed and leave the last error alone; any other
    // value is the code a refusal must set.
    DWORD error;
    // A path relative to the folder, used as a snapshot key. It names the end of the link chain,
    // never plugin.ini.
    const char* written;
    bool needsRoot = false;
};
void PrintTo(const LinkCase& row, std::ostream* out) {
    *out << row.name;
}

// Targets with 0640, 0600 and 0604 differ from the 0644 a new file gets under umask 022, so a
// target replaced without copying its mode would show.
const LinkCase linkCases[] = {
    {"ToAFile",
     [](const fs::path& f) {
         put(f / "target.ini", 0640);
         // A relative target is resolved from the folder that holds the link, not from the working
         // directory.
         fs::create_symlink("target.ini", f / "plugin.ini");
     },
     ERROR_SUCCESS, "target.ini"},
    {"ToAFileOfAnotherUserWithMode0600",
     [](const fs::path& f) {
         // The writer is root here, so a replacement file would belong to root unless its owner
         // and group were set back to nobody's.
         put(f / "target.ini", 0600);
         ASSERT_EQ(chown((f / "target.ini").c_str(), nobodyUser(), nobodyGroup()), 0);
         fs::create_symlink(f / "target.ini", f / "plugin.ini");
     },
     ERROR_SUCCESS, "target.ini", true},
    {"Chain",
     [](const fs::path& f) {
         // Two steps, first a relative link and then an absolute one, that end in another folder.
         // A writer following just one step would replace a.ini, which the snapshot shows as a
         // link turned into a file.
         fs::create_directory(f / "sub");
         put(f / "sub" / "b.ini", 0604);
         fs::create_symlink(f / "sub" / "b.ini", f / "a.ini");
         fs::create_symlink("a.ini", f / "plugin.ini");
     },
     ERROR_SUCCESS, "sub/b.ini"},
    {"ThroughALinkedFolder",
     [](const fs::path& f) {
         // Here a link stands in the middle of the path as well as at its end, so resolving
         // plugin.ini alone does not yet give the real folder.
         fs::create_directory(f / "real");
         put(f / "real" / "target.ini", 0644);
         fs::create_directory_symlink("real", f / "linked");
         fs::create_symlink("linked/target.ini", f / "plugin.ini");
     },
     ERROR_SUCCESS, "real/target.ini"},
    {"DanglingCreatesTheTarget",
     [](const fs::path& f) { fs::create_symlink("new.ini", f / "plugin.ini"); }, ERROR_SUCCESS,
     "new.ini"},
    {"DanglingIntoAMissingFolder",
     [](const fs::path& f) { fs::create_symlink("nowhere/new.ini", f / "plugin.ini"); },
     ERROR_PATH_NOT_FOUND, ""},
    {"Loop",
     [](const fs::path& f) {
         fs::create_symlink("loop.ini", f / "plugin.ini");
         fs::create_symlink("plugin.ini", f / "loop.ini");
     },
     ERROR_CANT_RESOLVE_FILENAME, ""},
    {"ToAFolder",
     [](const fs::path& f) {
         fs::create_directory(f / "sub");
         fs::create_directory_symlink("sub", f / "plugin.ini");
     },
     ERROR_ACCESS_DENIED, ""},
    {"ToAReadOnlyFile",
     [](const fs::path& f) {
         // The link and the folder would allow the write; the target's bits forbid it, for root
         // too.
         put(f / "target.ini", 0444);
         fs::create_symlink("target.ini", f / "plugin.ini");
     },
     ERROR_ACCESS_DENIED, ""},
};

class ProfileLinks : public LayerProfile, public testing::WithParamInterface<LinkCase> {};

TEST_P(ProfileLinks, WritesTheTargetAndKeepsItsOwnerAndMode) {
    const LinkCase& row = GetParam();
    if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a file to nobody";
    // An assertion that fails inside the row's lambda returns from the lambda only; this wrapper
    // ends the test before it judges a half-built folder.
    ASSERT_NO_FATAL_FAILURE(row.make(folder));
    const Snapshot before = snapshot(folder);
    // A marker no row expects as an error: success must leave it in place, and a refusal must
    // overwrite it.
    SetLastError(0xDEADBEEF);
    const BOOL written = WritePrivateProfileStringA("Orlavo", "Screen_x", "50", path.c_str());
    EXPECT_EQ(GetLastError(), row.error == ERROR_SUCCESS ? 0xDEADBEEF : row.error);
    EXPECT_EQ(written, row.error == ERROR_SUCCESS);

    // Starts from the old state, so the links are required to remain links with the same targets,
    // and a leftover temporary file fails the comparison.
    Snapshot expected = before;
    if (*row.written) {
        // For a path that did not exist, the lookup inserts an entry with mode 0. That is not a
        // regular file, so the branch below fills in what a new file has: with umask 022, mode
        // 0666 becomes 0644.
        Entry& entry = expected[row.written];
        if (!S_ISREG(entry.mode)) // created through the dangling link, as a new file is
            entry = {S_IFREG | (0666 & ~currentUmask()), geteuid(), getegid(), ""};
        entry.content = newText;
    }
    EXPECT_EQ(snapshot(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileLinks, testing::ValuesIn(linkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.name);
                         });

// The writer run as nobody over files of nobody's and root's: it writes what it may write
// (owner and mode kept) and is refused, with the folder untouched, what it may not.
struct UnprivilegedCase {
    const char* name;
    const char* file; // relative to the folder
    std::function<void(const fs::path& folder)> make;
    // The number the writer must print; ERROR_SUCCESS is 0, which it prints for a successful
    // write.
    DWORD error;
};
void PrintTo(const UnprivilegedCase& row, std::ostream* out) {
    *out << row.name;
}

const UnprivilegedCase unprivilegedCases[] = {
    {"ItsOwnFile", "own.ini",
     [](const fs::path& f) {
         put(f / "own.ini", 0640);
         ASSERT_EQ(chown((f / "own.ini").c_str(), nobodyUser(), nobodyGroup()), 0);
     },
     ERROR_SUCCESS},
    {"RootsFileInAFolderItMayWrite", "root.ini",
     [](const fs::path& f) { put(f / "root.ini", 0644); }, ERROR_ACCESS_DENIED},
    {"LinkToRootsFile", "link.ini",
     [](const fs::path& f) {
         put(f / "root.ini", 0644);
         fs::create_symlink("root.ini", f / "link.ini");
     },
     ERROR_ACCESS_DENIED},
    // It may write this one through its group, but a replacement could not stay root's.
    {"RootsFileWritableByItsGroup", "shared.ini",
     [](const fs::path& f) {
         put(f / "shared.ini", 0664);
         ASSERT_EQ(chown((f / "shared.ini").c_str(), 0, nobodyGroup()), 0);
     },
     ERROR_ACCESS_DENIED},
    {"ItsFileInAFolderItMayNotWrite", "locked/own.ini",
     [](const fs::path& f) {
         // The folder stays root's: under umask 022 it is 0755, so nobody may enter it but cannot
         // create a file there, although the file is its own and has 0666.
         fs::create_directory(f / "locked");
         put(f / "locked" / "own.ini", 0666);
         ASSERT_EQ(chown((f / "locked" / "own.ini").c_str(), nobodyUser(), nobodyGroup()), 0);
     },
     ERROR_ACCESS_DENIED},
};

class ProfileAsNobody : public LayerProfile,
                        public testing::WithParamInterface<UnprivilegedCase> {};

// Builds the row's files as root, runs the writer program as nobody and compares the folder before
// and after. A separate process is used, so the test itself stays root and can still read
// everything.
TEST_P(ProfileAsNobody, WritesOnlyWhatItMayWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to nobody and run as nobody";
    if (nobodyUser() == static_cast<uid_t>(-1) || nobodyGroup() == static_cast<gid_t>(-1))
        GTEST_SKIP() << "no user nobody or group nogroup";
    if (!vis::test::commandSucceeds("command -v setpriv"))
        GTEST_SKIP() << "setpriv is not installed";
    const UnprivilegedCase& row = GetParam();
    // Writable by all but not sticky, so that only the files' own permissions decide.
    fs::permissions(folder, fs::perms::all);
    ASSERT_NO_FATAL_FAILURE(row.make(folder));
    const Snapshot before = snapshot(folder);

    // PROFILE_WRITER is a string literal joined in at compile time. Clearing the groups drops
    // root's supplementary ones, which could grant access nobody lacks. The quotes keep a path
    // with spaces as one argument.
    const std::string command =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups " PROFILE_WRITER " '" +
        (folder / row.file).string() + "' Orlavo Screen_x 50";
    const auto written = vis::test::runCommand(command, vis::test::ErrorStream::apart);
    // The writer exits with 0 even when the write is refused, so another code means that it was
    // not started properly, not that the profile call failed.
    ASSERT_EQ(written.exitCode, 0) << written.output << written.errors;
    EXPECT_EQ(written.output, std::to_string(row.error) + "\n");

    Snapshot expected = before;
    // Only the content may change; mode, owner and group are still those of the first snapshot.
    if (row.error == ERROR_SUCCESS) expected[row.file].content = newText;
    EXPECT_EQ(snapshot(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileAsNobody, testing::ValuesIn(unprivilegedCases),
                         [](const testing::TestParamInfo<UnprivilegedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
