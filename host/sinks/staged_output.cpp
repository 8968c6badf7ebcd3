#include "staged_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

const std::string hiddenPrefix = ".vishost-";

[[noreturn]] void fail(const std::string& what, int error) {
    throw RuntimeFailure(what + ": " + std::strerror(error));
}

// A fresh hidden name in `folder`: ".vishost-PID-" and six random letters and digits.
std::string hiddenName(const std::string& folder) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = hiddenPrefix + std::to_string(getpid()) + "-";
    // sizeof counts the closing zero byte too, so the minus 1 keeps the index within 0 to 35.
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return (fs::path(folder) / name).string();
}

// Repeats `attempt` on fresh hidden names until it stops failing with EEXIST.
template <typename Attempt> std::string withHiddenName(const std::string& folder, Attempt attempt) {
    for (int tries = 0;; ++tries) {
        std::string name = hiddenName(folder);
        if (attempt(name)) return name;
        // The attempt must leave its reason in errno. Only a name already taken is worth another
        // try, up to 101 in all; an empty result means failure.
        if (errno != EEXIST || tries == 100) return "";
    }
}

// Unnamed files need O_TMPFILE from the file system and /proc to name them later.
bool procFdsVisible() {
    static const bool visible = access("/proc/self/fd", X_OK) == 0;
    return visible;
}

// Sticky and writable by all: entries of several users side by side (/tmp).
bool sharedFolder(const struct stat& folder) {
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Throws when the link `link` (its lstat `info`) in `folder` must not be followed.
void checkLinkMayBeFollowed(const fs::path& folder, const fs::path& link, const struct stat& info) {
    struct stat holder {};
    if (stat(folder.c_str(), &holder) != 0 || !sharedFolder(holder)) return;
    if (info.st_uid == geteuid() || info.st_uid == holder.st_uid) return;
    throw InputError(link.string() + ": a link of another user's in the shared folder " +
                     folder.string() + "; not followed, give another name");
}

} // namespace

bool renamed(const std::string& from, const std::string& to, bool replace) {
    if (!replace) {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST) return false;
        if (errno != EINVAL) fail(to, errno); // EINVAL: a file system without it
    }
    if (rename(from.c_str(), to.c_str()) != 0) fail(to, errno);
    return true;
}

std::string finalPathOf(const std::string& path) {
    // Resolved a name at a time, so that every link on the way is looked at before it is used,
    // and ".." goes up from where a link led (not lexically), as the kernel does.
    const fs::path where = fs::absolute(path);
    std::vector<fs::path> pending(where.begin(), where.end());
    std::reverse(pending.begin(), pending.end());
    pending.pop_back(); // the root
    fs::path resolved = where.root_path();
    for (int links = 0; !pending.empty();) {
        const fs::path part = pending.back();
        pending.pop_back();
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path next = resolved / part;
        struct stat info {};
        struct stat target {};
        // A last link naming nothing is replaced itself; a loop is left to fail where it is used.
        if (lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            (pending.empty() && stat(next.c_str(), &target) != 0) || ++links > 40) {
            resolved = next;
            continue;
        }
        checkLinkMayBeFollowed(resolved, next, info);
        std::error_code error;
        const fs::path linked = fs::read_symlink(next, error);
        if (error) {
            resolved = next;
            continue;
        }
        if (linked.is_absolute()) resolved = linked.root_path();
        const fs::path relative = linked.relative_path();
        std::vector<fs::path> parts(relative.begin(), relative.end());
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    }
    return resolved.string();
}

void refuseOthersAtCommit(const std::string& finalPath) {
    try {
        refuseReplacingOthers(finalPath);
    } catch (const InputError& error) {
        throw RuntimeFailure(error.what());
    }
}

void refuseReplacingOthers(const std::string& finalPath) {
    struct stat folder {};
    struct stat entry {};
    const std::string parent = fs::path(finalPath).parent_path().string();
    if (stat(parent.c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return;
    if (lstat(finalPath.c_str(), &entry) != 0 || entry.st_uid == geteuid()) return;
    throw InputError(finalPath + ": belongs to another user, in the sticky folder " + parent +
                     "; left as it is, give another name");
}

std::string nameProblem(const std::string& path) {
    const fs::path whole = fs::absolute(path).lexically_normal();
    if (whole.string().size() >= PATH_MAX)
        return path + ": the path is longer than the " + std::to_string(PATH_MAX - 1) +
               " bytes the system takes";
    // Each name yet to be made must fit the folder it goes into.
    fs::path folder;
    for (const fs::path& part : whole) {
        const fs::path next = folder / part;
        std::error_code error;
        if (folder.empty() || fs::exists(next, error)) {
            folder = next;
            continue;
        }
        const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
        if (longest > 0 && part.string().size() > static_cast<std::size_t>(longest))
            return path + ": the name is " + std::to_string(part.string().size()) +
                   " bytes long and " + folder.string() + " takes at most " +
                   std::to_string(longest) + "; give a shorter one";
        folder = next;
    }
    return "";
}

std::string temporaryFolder() {
    const char* given = std::getenv("TMPDIR");
    const std::string folder = given && *given ? given : "/tmp";
    const std::string named = "TMPDIR " + folder;
    const std::string fix = " (a GIF's frames go there); set TMPDIR to a folder you can write";
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        throw InputError(named + ": " + std::strerror(errno) + fix);
    if (!S_ISDIR(info.st_mode)) throw InputError(named + ": is not a folder" + fix);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw InputError(named + ": cannot write there: " + std::strerror(errno) + fix);
    return folder;
}

void sweepStaleTemporaries(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(hiddenPrefix, 0) != 0) continue;
        const std::size_t start = hiddenPrefix.size();
        const std::string digits = name.substr(start, name.find('-', start) - start);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        // Another user's, even of a process gone, is not ours to remove.
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

bool holdsOnlyFrames(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t digits = name.find_first_not_of("0123456789");
        // "000000.png" has its first non-digit at 6 and passes; "12.png" has it at 2 and fails. An
        // empty folder counts as holding only frames.
        if (digits == std::string::npos || digits < 6 || name.substr(digits) != ".png" ||
            !entry.is_regular_file(error) || entry.is_symlink(error))
            return false;
    }
    // A folder that cannot be opened yields no entries, so the error must turn that into false.
    return !error;
}

TempFile::TempFile(const std::string& where, TempNaming naming) : folder(where) {
    if (naming == TempNaming::unnamedIfPossible && procFdsVisible()) {
        // Without O_EXCL the unnamed file may still be linked to a name later, which moveTo()
        // relies on.
        file = UniqueFd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (file) return;
        // Some file systems (NFS, FAT, FUSE) have no unnamed files; anything else is real.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(folder, errno);
    }
    int opened = -1;
    name = withHiddenName(folder, [&](const std::string& candidate) {
        // O_EXCL makes a taken name fail with EEXIST, which sends withHiddenName() on to the next
        // one.
        opened = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return opened >= 0;
    });
    if (name.empty()) fail(folder, errno);
    file = UniqueFd(opened);
}

TempFile::~TempFile() {
    if (named()) unlink(name.c_str());
}

bool TempFile::moveTo(const std::string& path, bool replace) {
    if (!named()) {
        // Linking an unnamed file needs a name that is free; the rename then replaces `path`.
        const std::string self = "/proc/self/fd/" + std::to_string(file.get());
        name = withHiddenName(folder, [&](const std::string& candidate) {
            return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                   0;
        });
        if (name.empty()) fail(path, errno);
    }
    if (!renamed(name, path, replace)) return false;
    name.clear();
    return true;
}

StagedFile::StagedFile(const std::string& path, TempNaming naming)
    : finalPath(finalPathOf(path)), temp(fs::path(finalPath).parent_path().string(), naming) {}

void StagedFile::commit() {
    struct stat written {};
    if (fstat(temp.fd(), &written) != 0) fail(finalPath, errno);
    if (written.st_size == 0) throw RuntimeFailure(finalPath + ": nothing was written");
    // A name free when looked at is taken only while still free: what appeared meanwhile (in a
    // shared folder, perhaps another user's) is looked at again.
    for (int tries = 0; tries < 10; ++tries) {
        refuseOthersAtCommit(finalPath);
        struct stat old {};
        const bool exists = stat(finalPath.c_str(), &old) == 0;
        struct stat entry {};
        const bool taken = lstat(finalPath.c_str(), &entry) == 0;
        // A device or a pipe of that name is not ours to replace (/dev/null as root).
        if (exists && !S_ISREG(old.st_mode))
            throw RuntimeFailure(finalPath + ": is not a regular file; left as it is");
        if (exists) {
            // Best effort: only root may give the file to another owner.
            [[maybe_unused]] const int owned = fchown(temp.fd(), old.st_uid, old.st_gid);
            if (fchmod(temp.fd(), old.st_mode & 07777) != 0) fail(finalPath, errno);
        }
        if (temp.moveTo(finalPath, taken)) return;
    }
    fail(finalPath, EEXIST);
}

StagedFolder::StagedFolder(const std::string& path) : finalPath(finalPathOf(path)) {
    const std::string parent = fs::path(finalPath).parent_path().string();
    building = withHiddenName(
        parent, [](const std::string& candidate) { return mkdir(candidate.c_str(), 0777) == 0; });
    if (building.empty()) fail(finalPath, errno);
}

StagedFolder::~StagedFolder() {
    if (building.empty()) return;
    std::error_code ignored;
    fs::remove_all(building, ignored);
}

void StagedFolder::commit() {
    for (int tries = 0;; ++tries) {
        refuseOthersAtCommit(finalPath);
        struct stat old {};
        if (stat(finalPath.c_str(), &old) == 0) {
            if (!S_ISDIR(old.st_mode)) throw RuntimeFailure(finalPath + ": is not a folder");
            if (!holdsOnlyFrames(finalPath))
                throw RuntimeFailure(finalPath + ": holds other files than frames; left as it is");
            chmod(building.c_str(), old.st_mode & 07777);
            if (renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, finalPath.c_str(),
                          RENAME_EXCHANGE) == 0)
                break;                     // `building` now names the older frames
            if (errno == ENOENT) continue; // it went meanwhile
            if (errno != EINVAL) fail(finalPath, errno);
            // No exchange on this file system: the older folder steps aside first.
            const std::string aside = withHiddenName(
                fs::path(finalPath).parent_path().string(), [&](const std::string& candidate) {
                    return rename(finalPath.c_str(), candidate.c_str()) == 0;
                });
            if (aside.empty()) fail(finalPath, errno);
            if (rename(building.c_str(), finalPath.c_str()) != 0) {
                const int error = errno;
                rename(aside.c_str(), finalPath.c_str());
                fail(finalPath, error);
            }
            building = aside;
            break;
        }
        if (renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) ==
                0 ||
            (errno == EINVAL && rename(building.c_str(), finalPath.c_str()) == 0)) {
            building.clear(); // nothing older to remove
            return;
        }
        // Another run put a folder there first: go round and replace it.
        if (errno != EEXIST && errno != ENOTEMPTY) fail(finalPath, errno);
        if (tries == 9) fail(finalPath, errno);
    }
    std::error_code ignored;
    fs::remove_all(building, ignored);
    building.clear();
}

} // namespace vishost
