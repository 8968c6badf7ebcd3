#include "plugin_loader.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "errors.h"

namespace vishost {

namespace {

// Beyond this many a getModule that never answers null is broken.
constexpr int maxModules = 256;

// The operations `use` needs that the module lacks, as "init operation" or "render and quit
// operations"; empty when none.
std::string missingOperations(const VisModule& module, ModuleUse use) {
    const std::pair<const char*, bool> operations[] = {
        {"config", use == ModuleUse::config && !module.config},
        {"init", use == ModuleUse::run && !module.init},
        {"render", use == ModuleUse::run && !module.render},
        {"quit", use == ModuleUse::run && !module.quit},
    };
    std::string missing;
    int count = 0;
    for (const auto& [name, absent] : operations) {
        if (!absent) continue;
        if (count++ > 0) missing += " and ";
        missing += name;
    }
    if (count > 0) missing += count == 1 ? " operation" : " operations";
    return missing;
}

// Why a library did not load, from the code LoadLibraryA left.
std::string loadFailure(DWORD error) {
    switch (error) {
    case ERROR_BAD_EXE_FORMAT:
        return "cannot be loaded: it is not a library for this system (a Windows DLL, a library "
               "for another processor, or a damaged file)";
    case ERROR_MOD_NOT_FOUND:
        return "cannot be loaded: a library it needs is missing";
    case ERROR_PROC_NOT_FOUND:
        return "cannot be loaded: it needs a function that none of its libraries has";
    default:
        return "cannot be loaded as a library";
    }
}

} // namespace

PluginLibrary::PluginLibrary(const std::string& p) : path(p) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw InputError(path + ": no such plug-in file");
    if (!S_ISREG(info.st_mode)) throw InputError(path + ": not a plug-in library file");
    // A bare file name would be searched for on the library path, not taken from here.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    library = LoadLibraryA(loadPath.c_str());
    if (!library) throw InputError(path + ": " + loadFailure(GetLastError()));
    // GetProcAddress gives a generic function pointer; the export's real type is known.
    const auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, VIS_EXPORT_NAME)));
    try {
        if (!getHeader)
            throw InputError(path + ": has no " VIS_EXPORT_NAME
                                    " export; it is not a visualisation plug-in");
        visHeader = getHeader();
        if (!visHeader) throw InputError(path + ": " VIS_EXPORT_NAME " returned no header");
        if (visHeader->version != visHeaderVersion)
            throw InputError(path + ": header version " + std::to_string(visHeader->version) +
                             ", expected " + std::to_string(visHeaderVersion));
        if (!visHeader->getModule) throw InputError(path + ": the header has no getModule");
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

VisModule& PluginLibrary::module(int index, ModuleUse use) const {
    if (index < 0 || index >= static_cast<int>(moduleList.size()))
        throw InputError("--module " + std::to_string(index) + ": " + path + " has module" +
                         (moduleList.size() == 1
                              ? " 0 only"
                              : "s 0 to " + std::to_string(moduleList.size() - 1)));
    VisModule& chosen = *moduleList[static_cast<std::size_t>(index)];
    // A null operation would be called as address 0: refuse the module before touching it.
    if (const std::string missing = missingOperations(chosen, use); !missing.empty()) {
        const std::string name =
            chosen.description ? std::string(" \"") + chosen.description + "\"" : "";
        throw InputError(
            path + ": module " + std::to_string(index) + name + " has no " + missing +
            (use == ModuleUse::config ? "; it cannot be configured" : "; it cannot run"));
    }
    return chosen;
}

} // namespace vishost
