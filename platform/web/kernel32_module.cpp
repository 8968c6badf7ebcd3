// LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleHandleA and GetModuleFileNameA for a page:
// the plug-in is linked into the page's program, so there is one module, the program, whose
// resources are the plug-in's table and whose file name is the plug-in's. Nothing is loaded.
#include "layer_state.h"
#include "module_registry.h"

#include <cstring>
#include <string>

// The plug-in's resources (its embedded resource script) and the file name it runs under,
// both linked into the program with it.
extern "C" const vislayer::EmbeddedResourceTable vislayerResourceTable;
extern "C" const char vislayerProgramFileName[];

namespace layer::modules {
namespace {

// The one module's handle: any fixed non-null address will do.
const char programRecord = 0;

HMODULE programHandle() {
    return reinterpret_cast<HMODULE>(const_cast<char*>(&programRecord));
}

bool isProgram(HMODULE module) {
    return !module || module == programHandle();
}

bool contains(HRSRC resource) {
    const vislayer::EmbeddedResourceTable& table = vislayerResourceTable;
    auto address = reinterpret_cast<std::uintptr_t>(resource);
    auto first = reinterpret_cast<std::uintptr_t>(table.resources);
    auto end = reinterpret_cast<std::uintptr_t>(table.resources + table.count);
    return table.count != 0 && address >= first && address < end &&
           (address - first) % sizeof(vislayer::EmbeddedResource) == 0;
}

} // namespace

Lookup resourceTable(HMODULE module, const vislayer::EmbeddedResourceTable*& table) {
    if (!isProgram(module)) return Lookup::UnknownModule;
    table = &vislayerResourceTable;
    return table->count ? Lookup::Found : Lookup::NoResources;
}

const vislayer::EmbeddedResource* resourceEntry(HMODULE module, HRSRC resource) {
    if (!isProgram(module) || !contains(resource)) return nullptr;
    return reinterpret_cast<const vislayer::EmbeddedResource*>(resource);
}

} // namespace layer::modules

using namespace layer::modules;

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (layer::enterFallibleCall("LoadLibraryA")) return nullptr;
    layer::setLastError(fileName && *fileName ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    layer::enterCall("FreeLibrary");
    if (module == programHandle()) return TRUE;
    layer::setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR) {
    if (layer::enterFallibleCall("GetProcAddress")) return nullptr;
    // The page calls the plug-in's export directly; no name is looked up.
    layer::setLastError(isProgram(module) ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    layer::enterCall("GetModuleHandleA");
    if (!moduleName || std::strcmp(moduleName, vislayerProgramFileName) == 0)
        return programHandle();
    layer::setLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (layer::enterFallibleCall("GetModuleFileNameA")) return 0;
    if (!isProgram(module)) {
        layer::setLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copyModuleFileName(vislayerProgramFileName, fileName, size);
}
