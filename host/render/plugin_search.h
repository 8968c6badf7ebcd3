// Plug-ins given by name: `orlavo`, `vis_orlavo` and `vis_orlavo.so` all name vis_orlavo.so,
// looked for in a list of folders as a shell looks for a program on PATH.
#pragma once

#include <string>
#include <vector>

namespace vishost {

struct FoundPlugin {
    std::string name; // what the user types: "orlavo"
    std::string path; // the library: ".../vis_orlavo.so"
};

// The folders searched, in order: those of `pluginPath` (VISHOST_PLUGIN_PATH, colon-separated;
// empty entries skipped, relative ones too, since they would change with the current folder:
// those go to `relative` when given), then the installed folder and the build tree's, both
// relative to the folder `programFolder` of the host: ../lib/vishost/plugins and ../plugins.
// Duplicates go.
std::vector<std::string> pluginFolders(const std::string& pluginPath,
                                       const std::string& programFolder,
                                       std::vector<std::string>* relative = nullptr);

// The folders for this process: VISHOST_PLUGIN_PATH and the running program's folder. Relative
// entries of VISHOST_PLUGIN_PATH are named in one warning, once a process.
std::vector<std::string> pluginFolders();

// What `given` names: a path (anything with a '/') as it is; a name as the first matching
// library in `folders`. Throws InputError, in one line naming the folders searched and the
// plug-ins found there, when no folder holds it.
std::string findPlugin(const std::string& given, const std::vector<std::string>& folders);

// Every plug-in (vis_*.so) in `folders`: by name, the first folder holding a name wins.
std::vector<FoundPlugin> pluginsIn(const std::vector<std::string>& folders);

} // namespace vishost
