// LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleHandleA and GetModuleFileNameA over the
// dynamic linker. Each module is a record owned here; the handle a caller holds is its address.
#include "layer_state.h"
#include "module_registry.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace layer::modules {
namespace {

struct ModuleRecord {
    std::string path; // absolute, as GetModuleFileNameA reports it
    void* handle = nullptr;
    link_map* map = nullptr;
    const vislayer::EmbeddedResourceTable* resources = nullptr;
    int references = 0; // LoadLibraryA calls not yet matched by FreeLibrary
};

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ModuleRecord>> libraries;
    std::unique_ptr<ModuleRecord> executable;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

HMODULE toHandle(ModuleRecord* record) {
    return reinterpret_cast<HMODULE>(record);
}

// The object file a symbol's address lies in, or null.
link_map* ownerOf(const void* address) {
    Dl_info info;
    void* extra = nullptr;
    if (!dladdr1(address, &info, &extra, RTLD_DL_LINKMAP)) return nullptr;
    return static_cast<link_map*>(extra);
}

// The address of a symbol defined by this very object: dlsym alone would also find the
// symbols of the libraries it depends on, which Windows' export lookup never does.
void* ownSymbol(const ModuleRecord& record, const char* name) {
    void* address = dlsym(record.handle, name);
    if (!address || ownerOf(address) != record.map) return nullptr;
    return address;
}

void fillRecord(ModuleRecord& record, void* handle, std::string path) {
    record.handle = handle;
    record.path = std::move(path);
    dlinfo(handle, RTLD_DI_LINKMAP, &record.map);
    record.resources = static_cast<const vislayer::EmbeddedResourceTable*>(
        ownSymbol(record, VISLAYER_RESOURCE_TABLE_SYMBOL));
}

// The executable's record, made on first use; called with the mutex held.
ModuleRecord& executable(Registry& r) {
    if (!r.executable) {
        r.executable = std::make_unique<ModuleRecord>();
        std::error_code error;
        std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
        fillRecord(*r.executable, dlopen(nullptr, RTLD_NOW), path);
    }
    return *r.executable;
}

// The record a handle stands for (null: the executable), or null when the layer has none.
ModuleRecord* find(Registry& r, HMODULE module) {
    if (!module) return &executable(r);
    if (r.executable && toHandle(r.executable.get()) == module) return r.executable.get();
    for (auto& record : r.libraries)
        if (toHandle(record.get()) == module) return record.get();
    return nullptr;
}

// Windows' code for a failed load, from what the dynamic linker said.
DWORD loadError(const char* fileName, const char* reason) {
    std::string text = reason ? reason : "";
    if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
    struct stat info;
    bool present = std::strchr(fileName, '/') && stat(fileName, &info) == 0;
    if (present && S_ISREG(info.st_mode) &&
        (text.find("invalid ELF header") != std::string::npos ||
         text.find("file too short") != std::string::npos ||
         text.find("wrong ELF class") != std::string::npos))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

// The file the linker loaded, made absolute against the current directory.
std::string loadedPath(void* handle, const char* fileName) {
    link_map* map = nullptr;
    const char* name = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name[0]
                           ? map->l_name
                           : fileName;
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(name, error);
    return (error ? std::filesystem::path(name) : path).lexically_normal().string();
}

bool contains(const vislayer::EmbeddedResourceTable* table, HRSRC resource) {
    if (!table || table->count == 0) return false;
    auto* entry = reinterpret_cast<const vislayer::EmbeddedResource*>(resource);
    // Compared as integers: the handle may point anywhere, and only an exact entry counts.
    auto address = reinterpret_cast<std::uintptr_t>(entry);
    auto first = reinterpret_cast<std::uintptr_t>(table->resources);
    auto end = reinterpret_cast<std::uintptr_t>(table->resources + table->count);
    return address >= first && address < end &&
           (address - first) % sizeof(vislayer::EmbeddedResource) == 0;
}

// Loads the plug-ins' C runtime from the layer's own folder, once: a plug-in names it without a
// search path, and the linker then finds it already loaded.
void loadPluginRuntime() {
    static const bool loaded = [] {
        Dl_info self;
        if (!dladdr(reinterpret_cast<const void*>(&loadPluginRuntime), &self) || !self.dli_fname)
            return false;
        const auto path = std::filesystem::path(self.dli_fname).parent_path() / VISCRT_FILE_NAME;
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
    }();
    (void)loaded;
}

} // namespace

Lookup resourceTable(HMODULE module, const vislayer::EmbeddedResourceTable*& table) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ModuleRecord* record = find(r, module);
    if (!record) return Lookup::UnknownModule;
    table = record->resources;
    return table ? Lookup::Found : Lookup::NoResources;
}

const vislayer::EmbeddedResource* resourceEntry(HMODULE module, HRSRC resource) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto entry = reinterpret_cast<const vislayer::EmbeddedResource*>(resource);
    if (module) {
        ModuleRecord* record = find(r, module);
        return record && contains(record->resources, resource) ? entry : nullptr;
    }
    if (contains(executable(r).resources, resource)) return entry;
    for (auto& record : r.libraries)
        if (contains(record->resources, resource)) return entry;
    return nullptr;
}

} // namespace layer::modules

using namespace layer::modules;

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (layer::enterFallibleCall("LoadLibraryA")) return nullptr;
    if (!fileName || !*fileName) {
        layer::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    loadPluginRuntime();
    // Outside the lock: the library's constructors may call into the layer.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        layer::setLastError(loadError(fileName, dlerror()));
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The linker hands out one handle per object, however it was named: one record each.
    auto same = std::find_if(r.libraries.begin(), r.libraries.end(),
                             [handle](const auto& record) { return record->handle == handle; });
    ModuleRecord* record = same != r.libraries.end() ? same->get() : nullptr;
    if (!record) {
        r.libraries.push_back(std::make_unique<ModuleRecord>());
        record = r.libraries.back().get();
        fillRecord(*record, handle, loadedPath(handle, fileName));
    }
    ++record->references;
    layer::handleCreated(layer::HandleKind::Library);
    return toHandle(record);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    layer::enterCall("FreeLibrary");
    Registry& r = registry();
    std::unique_ptr<ModuleRecord> unloaded;
    void* handle = nullptr;
    {
        std::lock_guard lock(r.mutex);
        if (module && r.executable && toHandle(r.executable.get()) == module) return TRUE;
        auto it = std::find_if(r.libraries.begin(), r.libraries.end(),
                               [module](const auto& x) { return toHandle(x.get()) == module; });
        if (!module || it == r.libraries.end()) {
            layer::setLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = (*it)->handle;
        if (--(*it)->references == 0) {
            unloaded = std::move(*it);
            r.libraries.erase(it);
        }
    }
    layer::handleReleased(layer::HandleKind::Library);
    // Before the unload: another library may then be mapped where this one's resources were.
    if (unloaded && unloaded->resources) runUnloadHooks(*unloaded->resources);
    // Outside the lock: the library's destructors may call into the layer.
    if (dlclose(handle) != 0) {
        layer::setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    if (layer::enterFallibleCall("GetProcAddress")) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ModuleRecord* record = find(r, module);
    if (!record) {
        layer::setLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports by ordinal do not exist here.
    void* address = procName && !IS_INTRESOURCE(procName) ? ownSymbol(*record, procName) : nullptr;
    if (!address) {
        layer::setLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    layer::enterCall("GetModuleHandleA");
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!moduleName) return toHandle(&executable(r));
    // A loaded library by its full path or its file name; no reference is taken.
    for (auto& record : r.libraries) {
        std::string_view path = record->path;
        std::string_view base = path.substr(path.rfind('/') + 1);
        if (path == moduleName || base == moduleName) return toHandle(record.get());
    }
    layer::setLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (layer::enterFallibleCall("GetModuleFileNameA")) return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ModuleRecord* record = find(r, module);
    if (!record) {
        layer::setLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copyModuleFileName(record->path, fileName, size);
}
