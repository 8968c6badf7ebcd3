// Reading a profile file whole and replacing it atomically: the new text goes to a temporary
// file in the same folder, is flushed to the disk and renamed over the old file, so that a
// crash leaves either the old file or the new one, never a part of either. The temporary file
// has no name while it is written (O_TMPFILE) where the file system allows, and gets one only
// for the rename, so that a run killed meanwhile leaves nothing behind.
//
// Symbolic links are followed, as a program that opens the name would: the file at the end of
// the chain is replaced in its own folder and every link stays as it was. A dangling link gets
// its target created through it (its folder must exist). A loop, or more than 40 links in a
// row, is ERROR_CANT_RESOLVE_FILENAME; a folder at the end is ERROR_ACCESS_DENIED.
//
// The replacement keeps the file's owner, group and mode. A file is replaced only when the
// caller may write it itself (write permission on the folder alone does not do) and its owner
// and group can be kept: otherwise ERROR_ACCESS_DENIED, and the file stays as it was.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <sys/types.h>

#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif

namespace layer::profile {

// The system calls a replacement goes through; tests substitute failing ones.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};
const FileCalls& systemFileCalls();

// Files larger than this are refused rather than read into memory.
inline constexpr std::size_t maxProfileSize = 64u << 20;

struct ProfileText {
    DWORD error = ERROR_SUCCESS; // why the file could not be read
    bool exists = false;         // false, with no error, for a missing file in a folder that exists
    std::string text;
};

// The whole content of the file at `path`.
ProfileText readProfile(const std::string& path);

// Replaces the file at `path` (or the file its links lead to) with `text`, keeping its owner,
// group and mode. Returns ERROR_SUCCESS, or the reason after removing the temporary file: the
// old file is then untouched.
DWORD replaceProfile(const std::string& path, std::string_view text,
                     const FileCalls& calls = systemFileCalls());

// The Windows error code for an errno value of a file operation.
DWORD fileError(int errnoValue);

} // namespace layer::profile
