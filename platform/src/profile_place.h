// Where a profile file is kept. A plug-in names its settings file beside itself, as on Windows;
// that works where the plug-in's folder is the user's own (a build tree, a copy in the home
// folder). A folder that belongs to someone else, or to the system, is no place for one user's
// settings: there the file is kept in the user's configuration folder instead,
// $XDG_CONFIG_HOME/vishost/<plug-in>/ (default ~/.config/vishost/<plug-in>/), read and written
// under the name the plug-in gave.
#pragma once

#include <string>

namespace layer::profile {

struct ProfilePlace {
    std::string path;    // where the file is read and written
    std::string keptFor; // the plug-in's file name ("vis_orlavo") when moved; else empty
};

// The place of the profile `fileName` asked for by code at `caller` (a return address). A file
// is moved only when the caller is a loaded library, `fileName` lies in that library's folder,
// and the folder is not the user's: owned by another user, not writable, or the plug-in folder
// of an installed tree (lib/vishost/plugins beside this layer), which no user owns, root neither.
ProfilePlace placeOf(const std::string& fileName, const void* caller);

// Makes the folders a moved file goes into; false, with errno, when they cannot be made.
bool makeFoldersFor(const std::string& path);

// Says once per file, on standard error, that the settings kept for `place` were not written.
void reportUnsaved(const ProfilePlace& place, unsigned long error);

} // namespace layer::profile
