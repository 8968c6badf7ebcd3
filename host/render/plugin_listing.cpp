/*
 * Loads plug-in libraries to print their header and module names. With a plug-in given, it alone
 * is loaded and a failure leaves as an InputError. With none given, the search folders are scanned
 * and each library found is loaded, printed and unloaded in turn, a failed one changing only the
 * exit code.
 */
#include "plugin_listing.h"

#include <cstdio>

#include "errors.h"
#include "plugin_loader.h"
#include "plugin_search.h"

namespace vishost {

namespace {

void printModules(const PluginLibrary& library) {
    std::printf("%s\n", library.header().description ? library.header().description : "");
    for (std::size_t i = 0; i < library.modules().size(); ++i) {
        const char* name = library.modules()[i]->description;
        std::printf("%zu: %s\n", i, name ? name : "");
    }
}

} // namespace

int listPlugins(const std::string& plugin) {
    if (!plugin.empty()) {
        printModules(PluginLibrary(plugin));
        return exitOk;
    }
    const std::vector<std::string> folders = pluginFolders();
    const std::vector<FoundPlugin> found = pluginsIn(folders);
    if (found.empty()) {
        std::string searched;
        for (const auto& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
        throw InputError("no plug-ins (vis_*.so) in " + searched);
    }
    // One that cannot be loaded is said and skipped; the others are still listed.
    int exitCode = exitOk;
    for (const auto& [name, path] : found) {
        std::printf("%s: %s\n", name.c_str(), path.c_str());
        try {
            printModules(PluginLibrary(path));
        } catch (const InputError& error) {
            // Standard output may be buffered, so the NAME: PATH line is flushed to come out ahead
            // of its error on a shared terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "vishost: %s\n", error.what());
            exitCode = exitBadInput;
        }
    }
    return exitCode;
}

} // namespace vishost
