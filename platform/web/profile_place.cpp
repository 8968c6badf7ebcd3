// Profile files in a page: kept where the plug-in names them, in the program's file system,
// whose settings folder the page mirrors into the browser's local storage.
#include "profile_place.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace layer::profile {

ProfilePlace placeOf(const std::string& fileName, const void*) {
    return ProfilePlace{fileName, {}};
}

bool makeFoldersFor(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return !error;
}

void reportUnsaved(const ProfilePlace& place, unsigned long error) {
    std::fprintf(stderr, "the settings were not saved in %s (error %lu)\n", place.path.c_str(),
                 error);
}

} // namespace layer::profile
