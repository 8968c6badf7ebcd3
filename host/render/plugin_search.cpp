/*
 * Turns a plug-in's short name into the path of its library and lists the plug-ins available. The
 * folders come from the environment variable first and from places beside the program second, and
 * that order decides which library wins when two folders hold the same name. findPlugin tests each
 * folder for the one file name; pluginsIn scans them all, and also supplies the names for the
 * error when findPlugin has no match.
 */
#include "plugin_search.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "errors.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = "vis_";
constexpr std::string_view suffix = ".so";

// The file a name stands for: "orlavo", "vis_orlavo" and "vis_orlavo.so" give vis_orlavo.so.
std::string libraryFileName(std::string name) {
    // The suffix comes off here and goes back on at the end, so a name typed with it does not get
    // it twice.
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    if (!name.starts_with(prefix)) name.insert(0, prefix);
    return name + std::string(suffix);
}

// The name to type for a library file, or empty when the file is not a plug-in's.
std::string pluginName(const std::string& fileName) {
    // The length test refuses "vis_.so": its 7 characters are the prefix's 4 and the suffix's 3,
    // which leaves no name.
    if (!fileName.starts_with(prefix) || !fileName.ends_with(suffix) ||
        fileName.size() <= prefix.size() + suffix.size())
        return "";
    // For "vis_orlavo.so", 13 - 4 - 3 = 6 characters from position 4 give "orlavo".
    return fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

std::vector<std::string> pluginFolders(const std::string& pluginPath,
                                       const std::string& programFolder,
                                       std::vector<std::string>* relative) {
    std::vector<std::string> candidates;
    // Without a further colon, find gives npos, which min cuts to the length; begin then becomes
    // length + 1 and ends the loop. "/a::/b" yields "/a", an empty entry that is skipped, and
    // "/b".
    for (std::size_t begin = 0; begin <= pluginPath.size();) {
        const std::size_t end = std::min(pluginPath.find(':', begin), pluginPath.size());
        const std::string entry = pluginPath.substr(begin, end - begin);
        if (!entry.empty() && entry.front() == '/')
            candidates.push_back(entry);
        else if (!entry.empty() && relative)
            relative->push_back(entry);
        begin = end + 1;
    }
    if (!programFolder.empty()) {
        const fs::path program(programFolder);
        candidates.push_back((program / ".." / "lib" / "vishost" / "plugins").string());
        candidates.push_back((program / ".." / "plugins").string());
    }
    std::vector<std::string> folders;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // bin/../plugins reads better as plugins, and names one folder once.
        const std::string folder = fs::weakly_canonical(candidate, error).string();
        // A path that cannot be resolved stays in the list as it was written.
        const std::string shown = error || folder.empty() ? candidate : folder;
        if (std::find(folders.begin(), folders.end(), shown) == folders.end())
            folders.push_back(shown);
    }
    return folders;
}

std::vector<std::string> pluginFolders() {
    const char* pluginPath = std::getenv("VISHOST_PLUGIN_PATH");
    std::error_code error;
    // On Linux this link leads to the running executable. If it cannot be read, the program folder
    // is passed as empty and only the environment's folders remain.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    std::vector<std::string> relative;
    auto folders = pluginFolders(pluginPath ? pluginPath : "",
                                 error ? "" : self.parent_path().string(), &relative);
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so just one caller prints the warning, even when threads get
    // here together.
    if (!relative.empty() && !warned.exchange(true))
        std::fprintf(stderr,
                     "vishost: VISHOST_PLUGIN_PATH: ignoring the relative %s %s (it would "
                     "change with the current folder); give folders from /\n",
                     relative.size() == 1 ? "folder" : "folders", joined(relative).c_str());
    return folders;
}

std::vector<FoundPlugin> pluginsIn(const std::vector<std::string>& folders) {
    std::vector<FoundPlugin> found;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        std::vector<FoundPlugin> here;
        std::error_code error;
        // With the error code given, a folder that cannot be opened yields no entries instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = pluginName(entry.path().filename().string());
            if (name.empty() || seen.contains(name) || !entry.is_regular_file(error)) continue;
            here.push_back({name, entry.path().string()});
        }
        // Directory order is unspecified. Sorting within each folder makes the listing repeatable
        // and keeps earlier folders ahead of later ones.
        std::sort(here.begin(), here.end(),
                  [](const FoundPlugin& a, const FoundPlugin& b) { return a.name < b.name; });
        for (auto& plugin : here) {
            seen.insert(plugin.name);
            found.push_back(std::move(plugin));
        }
    }
    return found;
}

std::string findPlugin(const std::string& given, const std::vector<std::string>& folders) {
    // A path is not checked here; whether the file exists shows when it is loaded.
    if (given.find('/') != std::string::npos) return given;
    const std::string fileName = libraryFileName(given);
    for (const auto& folder : folders) {
        const fs::path candidate = fs::path(folder) / fileName;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    std::vector<std::string> names;
    for (const auto& plugin : pluginsIn(folders)) names.push_back(plugin.name);
    std::string message = "no plug-in \"" + given + "\" (" + fileName + ") in " +
                          (folders.empty() ? "any folder" : joined(folders)) +
                          "; found: " + (names.empty() ? "none" : joined(names));
    std::error_code error;
    // The current folder is not searched for a bare name, so a file lying there gets a hint on how
    // to name it.
    if (fs::is_regular_file(given, error)) message += "; for the file here give ./" + given;
    throw InputError(message);
}

} // namespace vishost
