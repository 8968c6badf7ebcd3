#include "profile_place.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "profile_file.h" // ERROR_DISK_FULL

namespace layer::profile {
namespace {

namespace fs = std::filesystem;

// The folder of `path` with links resolved, or empty when it does not exist.
std::string realFolderOf(const std::string& path) {
    std::error_code error;
    const fs::path folder = fs::absolute(path, error).parent_path();
    const fs::path real = fs::canonical(folder, error);
    return error ? std::string() : real.string();
}

// The file of the library that holds `address`, or empty (the program itself, or unknown).
std::string libraryAt(const void* address) {
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    // The program's own code is no plug-in.
    static const int programMarker = 0;
    Dl_info program;
    if (dladdr(&programMarker, &program) && program.dli_fbase == info.dli_fbase) return {};
    return info.dli_fname;
}

// The plug-in folder of an installed tree: lib/vishost/plugins, beside this layer's own
// lib/vishost. In a build tree the plug-ins lie elsewhere and this folder does not exist.
const std::string& installedPluginFolder() {
    static const std::string folder = [] {
        Dl_info self;
        if (!dladdr(reinterpret_cast<const void*>(&installedPluginFolder), &self) ||
            !self.dli_fname)
            return std::string();
        return realFolderOf((fs::path(realFolderOf(self.dli_fname)) / "plugins" / "x").string());
    }();
    return folder;
}

// Whether the user may keep files of their own in `folder`.
bool isUsersOwn(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return true; // nothing to move: the write fails there
    if (info.st_uid != ::geteuid()) return false;
    if (::access(folder.c_str(), W_OK) != 0) return false; // a read-only folder or mount
    return folder != installedPluginFolder();
}

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config, with the home folder from $HOME or the password database.
std::string configFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = ::getpwuid(::geteuid());
        home = entry && entry->pw_dir ? entry->pw_dir : "/";
    }
    return std::string(home) + "/.config";
}

// What a Windows error code means, for the one line a failed save gives.
const char* errorWords(unsigned long error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_PATH_NOT_FOUND:
        return "its folder cannot be made";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    default:
        return "the file cannot be written";
    }
}

} // namespace

ProfilePlace placeOf(const std::string& fileName, const void* caller) {
    ProfilePlace place{fileName, {}};
    const std::string library = libraryAt(caller);
    if (library.empty()) return place;
    const std::string folder = realFolderOf(fileName);
    if (folder.empty() || folder != realFolderOf(library) || isUsersOwn(folder)) return place;
    place.keptFor = fs::path(library).stem().string();
    place.path =
        configFolder() + "/vishost/" + place.keptFor + "/" + fs::path(fileName).filename().string();
    return place;
}

bool makeFoldersFor(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::string made;
    for (const fs::path& part : folder) {
        made = made.empty() || made == "/" ? made + part.string() : made + "/" + part.string();
        if (made.empty() || made == "/") continue;
        // Settings are the user's alone.
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void reportUnsaved(const ProfilePlace& place, unsigned long error) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (!reported.insert(place.path).second) return;
    std::fprintf(stderr, "%s: the settings of %s were not saved in %s: %s\n",
                 program_invocation_short_name, place.keptFor.c_str(), place.path.c_str(),
                 errorWords(error));
    std::fflush(stderr);
}

} // namespace layer::profile
