// A plug-in library, loaded the way the player loads it: LoadLibraryA, the one export, the
// header and its modules. FreeLibrary when it goes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "vis_contract.h"

namespace vishost {

// What the host is about to do with a module: the operations it will call must be there.
enum class ModuleUse {
    run,    // init, render and quit
    config, // config alone
};

class PluginLibrary {
  public:
    // Throws InputError naming the file when it is missing, cannot be loaded, lacks the
    // export, or its header is unusable.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const VisHeader& header() const { return *visHeader; }
    const std::vector<VisModule*>& modules() const { return moduleList; }
    HINSTANCE instance() const { return library; }
    // The module for a --module index, with the operations `use` calls; throws InputError,
    // before anything of the module is called, when it is out of range or one is missing.
    VisModule& module(int index, ModuleUse use = ModuleUse::run) const;

  private:
    std::string path;
    HINSTANCE library = nullptr;
    VisHeader* visHeader = nullptr;
    std::vector<VisModule*> moduleList;
};

} // namespace vishost
