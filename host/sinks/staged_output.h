// Outputs that appear whole or not at all. A file is written with no name (O_TMPFILE) where
// the file system allows, so that nothing is left behind even when the host is killed, else
// under a hidden name beside its final one; it gets its final name by a rename once complete,
// and until then an older file of that name stays as it was. Hidden names are
// ".vishost-PID-XXXXXX", so that a later run can sweep those of processes that died first.
#pragma once

#include <string>

#include "unique_fd.h"

namespace vishost {

// The absolute path an output ends up at: links followed (a last one only when what it names
// exists), trailing "/" dropped. In a shared folder (sticky and writable by all, as /tmp) a link
// is followed only when it is ours or the folder owner's, as the kernel's protected-symlinks
// rule has it, also for root: else throws InputError.
std::string finalPathOf(const std::string& path);

// Throws InputError when `finalPath` is in a sticky folder and names something of another
// user's, which a run never replaces (root could).
void refuseReplacingOthers(const std::string& finalPath);

// The same just before an output is put in place, for what appeared meanwhile: throws
// RuntimeFailure.
void refuseOthersAtCommit(const std::string& finalPath);

// Why `path` could not get its name once written (a name longer than its folder's file system
// takes, or a path longer than the system takes), or "" when it can.
std::string nameProblem(const std::string& path);

// The folder for scratch files: TMPDIR, or /tmp when it is unset or empty. Throws InputError,
// naming the folder and why, when no file can be made there.
std::string temporaryFolder();

// Renames `from` to `to`; unless `replace`, only while nothing has that name (false when
// something has). Throws RuntimeFailure.
bool renamed(const std::string& from, const std::string& to, bool replace);

// Removes the hidden temporaries in `folder` that are ours and whose process no longer exists.
void sweepStaleTemporaries(const std::string& folder);

// True when `folder` holds nothing but numbered frames (000000.png, …), so that replacing it
// loses nothing of the user's.
bool holdsOnlyFrames(const std::string& folder);

enum class TempNaming { unnamedIfPossible, hidden };

// A new, empty file in `folder`, open for reading and writing. Throws RuntimeFailure.
class TempFile {
  public:
    explicit TempFile(const std::string& folder, TempNaming naming = TempNaming::unnamedIfPossible);
    ~TempFile(); // removes the file unless it was given its final name
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return file.get(); }
    bool named() const { return !name.empty(); }
    // Gives the file the name `path` in the same folder, replacing what is there; unless
    // `replace`, only while nothing has that name (false when something has).
    bool moveTo(const std::string& path, bool replace = true);

  private:
    std::string folder;
    std::string name; // empty while the file has no name
    UniqueFd file;
};

// A file being written for `path`, put in place by commit().
class StagedFile {
  public:
    explicit StagedFile(const std::string& path, TempNaming naming = TempNaming::unnamedIfPossible);

    int fd() const { return temp.fd(); }
    const TempFile& file() const { return temp; }
    const std::string& path() const { return finalPath; }
    // Puts the file in place with an existing file's mode and owner. Throws RuntimeFailure when
    // it is empty or cannot be put there; the older file then stays.
    void commit();

  private:
    std::string finalPath;
    TempFile temp;
};

// A folder being filled for `path`: built beside it and swapped in by commit(), which removes
// an older folder of frames only then. Throws RuntimeFailure.
class StagedFolder {
  public:
    explicit StagedFolder(const std::string& path);
    ~StagedFolder(); // removes the new folder unless committed
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const std::string& where() const { return building; } // the folder to write into now
    const std::string& path() const { return finalPath; }
    void commit();

  private:
    std::string finalPath;
    std::string building;
};

} // namespace vishost
