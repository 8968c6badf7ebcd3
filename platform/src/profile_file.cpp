#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace layer::profile {
namespace {

// As many links in a row as the kernel follows before it gives up with ELOOP.
constexpr int maxLinkHops = 40;

int systemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

// The folder part of a path: "." for a bare file name, "/" for a file at the root.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of `text`, resuming after interruptions and short writes; 0 or an errno value.
int writeAll(const FileCalls& calls, int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = calls.write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The temporary file beside the target: a short name of its own, so that a long target
// name cannot push it over the length a name may have.
int createTemporary(const FileCalls& calls, const std::string& folder, mode_t mode,
                    std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.profile-" + std::to_string(getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        int fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The new file with no name (O_TMPFILE), so that a run killed while it is written leaves
// nothing behind; -1 with errno ENOTSUP where the file system cannot make one.
int createUnnamed(const FileCalls& calls, const std::string& folder, mode_t mode) {
    const int fd = calls.open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // Kernels and file systems without O_TMPFILE answer with one of these.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) errno = ENOTSUP;
    return fd;
}

// Gives the unnamed file a temporary name, the moment before the rename; 0 or an errno value.
int linkUnnamed(int fd, const std::string& folder, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.profile-" + std::to_string(getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    name.clear();
    return error;
}

// Makes a finished rename durable; a failure here loses nothing already written.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Follows the symbolic links at `path`, in place, to the name that is to be replaced: the first
// one along the chain that is no link, or that does not exist yet (a dangling link's target).
DWORD followLinks(std::string& path) {
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT ? ERROR_SUCCESS : fileError(errno);
        if (!S_ISLNK(info.st_mode)) return ERROR_SUCCESS;
        if (hop == maxLinkHops) break;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (length < 0) return fileError(errno);
        if (length == 0) return ERROR_PATH_NOT_FOUND;
        if (static_cast<std::size_t>(length) == sizeof buffer) return ERROR_FILENAME_EXCED_RANGE;
        std::string next(buffer, static_cast<std::size_t>(length));
        path = next.front() == '/' ? next : folderOf(path) + "/" + next;
    }
    return ERROR_CANT_RESOLVE_FILENAME;
}

// Gives the temporary file the replaced file's owner, group and mode; 0 or an errno value.
// Changing the owner first, since that clears the set-user-ID bits.
int takeOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return errno;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return errno; // not ours to give away: EPERM, access denied
    if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
    return 0;
}

} // namespace

const FileCalls& systemFileCalls() {
    static const FileCalls calls{systemOpen, ::write, ::fsync, ::close, ::rename};
    return calls;
}

DWORD fileError(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

ProfileText readProfile(const std::string& path) {
    ProfileText result;
    // Non-blocking, so that a FIFO at that name cannot stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        struct stat folder;
        // A missing file is an empty profile, as long as its folder exists.
        if (error == ENOENT && ::stat(folderOf(path).c_str(), &folder) == 0 &&
            S_ISDIR(folder.st_mode))
            return result;
        result.error = fileError(error);
        return result;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = ERROR_ACCESS_DENIED; // a folder or a device: no profile can live there
    } else if (static_cast<std::size_t>(info.st_size) > maxProfileSize) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        result.exists = true;
        result.text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < result.text.size()) {
            ssize_t got = ::read(fd, result.text.data() + done, result.text.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result.error = fileError(errno);
                break;
            }
            if (got == 0) break; // the file shrank while being read
            done += static_cast<std::size_t>(got);
        }
        result.text.resize(done);
    }
    ::close(fd);
    if (result.error != ERROR_SUCCESS) result.text.clear();
    return result;
}

DWORD replaceProfile(const std::string& path, std::string_view text, const FileCalls& calls) {
    std::string target = path;
    if (DWORD error = followLinks(target); error != ERROR_SUCCESS) return error;
    struct stat info;
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return fileError(errno);
    if (exists && !S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;
    // A file nobody may write is read-only, as on Windows, even for root; and write permission
    // on the folder alone would let the rename replace a file the caller may not write.
    if (exists && ((info.st_mode & 0222) == 0 ||
                   ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return ERROR_ACCESS_DENIED;
    const std::string folder = folderOf(target);

    std::string temporary;
    // Private until it carries the old file's owner and mode: its text may be secret.
    const mode_t mode = exists ? 0600 : 0666;
    int fd = createUnnamed(calls, folder, mode);
    const bool unnamed = fd >= 0;
    if (fd < 0 && errno == ENOTSUP) fd = createTemporary(calls, folder, mode, temporary);
    if (fd < 0) return fileError(errno);

    int error = exists ? takeOwnerAndMode(fd, info) : 0;
    if (error == 0) error = writeAll(calls, fd, text);
    if (error == 0 && calls.fsync(fd) != 0) error = errno;
    if (error == 0 && unnamed) error = linkUnnamed(fd, folder, temporary);
    if (calls.close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && calls.rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        return fileError(error);
    }
    syncFolder(folder);
    return ERROR_SUCCESS;
}

} // namespace layer::profile
