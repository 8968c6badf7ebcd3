/*
 * Loads a plug-in library, checks its header and collects its modules, so that a constructed
 * PluginLibrary has at least one module to give. The constructor does all the checking and throws
 * InputError on the first failure; module() then only looks up an index. The modules belong to the
 * plug-in, so references to them must not be used after the destructor has unloaded it.
 */
#include "plugin_loader.h"

#include <sys/stat.h>

#include "errors.h"

namespace vishost {

namespace {

// Beyond this many a getModule that never answers null is broken.
constexpr int maxModules = 256;

} // namespace

PluginLibrary::PluginLibrary(const std::string& p) : path(p) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw InputError(path + ": no such plug-in file");
    if (!S_ISREG(info.st_mode)) throw InputError(path + ": not a plug-in library file");
    // A bare file name would be searched for on the library path, not taken from here.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    // Loading already runs the library's own start-up code, which is why the cheap file checks
    // come first.
    library = LoadLibraryA(loadPath.c_str());
    if (!library)
        throw InputError(path + ": cannot be loaded as a library (error " +
                         std::to_string(GetLastError()) + ")");
    // GetProcAddress gives a generic function pointer; the export's real type is known.
    const auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, VIS_EXPORT_NAME)));
    // A constructor that throws gets no destructor call, so the library has to be released here on
    // every failure after loading.
    try {
        if (!getHeader)
            throw InputError(path + ": has no " VIS_EXPORT_NAME
                                    " export; it is not a visualisation plug-in");
        visHeader = getHeader();
        if (!visHeader) throw InputError(path + ": " VIS_EXPORT_NAME " returned no header");
        // Checked before any other header field is read, as the layout is known only for this
        // version.
        if (visHeader->version != visHeaderVersion)
            throw InputError(path + ": header version " + std::to_string(visHeader->version) +
                             ", expected " + std::to_string(visHeaderVersion));
        if (!visHeader->getModule) throw InputError(path + ": the header has no getModule");
        // The first null ends the list, so indices must run from 0 without gaps.
        for (int i = 0; i < maxModules; ++i) {
            VisModule* module = visHeader->getModule(i);
            if (!module) break;
            moduleList.push_back(module);
        }
        if (moduleList.empty()) throw InputError(path + ": the plug-in offers no modules");
    } catch (...) {
        FreeLibrary(library);
        throw;
    }
}

PluginLibrary::~PluginLibrary() {
    FreeLibrary(library);
}

VisModule& PluginLibrary::module(int index) const {
    // With three modules, index 3 gives "has modules 0 to 2". The subtraction cannot wrap because
    // the list is never empty.
    if (index < 0 || index >= static_cast<int>(moduleList.size()))
        throw InputError("--module " + std::to_string(index) + ": " + path + " has module" +
                         (moduleList.size() == 1
                              ? " 0 only"
                              : "s 0 to " + std::to_string(moduleList.size() - 1)));
    return *moduleList[static_cast<std::size_t>(index)];
}

} // namespace vishost
