// The modules the layer knows: the executable and every library loaded through LoadLibraryA.
// An HMODULE is the address of one of these records; the resource functions reach the
// embedded tables through here, and other services hear of a module's unloading through a hook.
#pragma once

#include <vislayer_resources.h>
#include <windows.h>

#include <string>

namespace layer::modules {

enum class Lookup { Found, UnknownModule, NoResources };

// The resource table of `module` (null: the executable) while it stays loaded.
Lookup resourceTable(HMODULE module, const vislayer::EmbeddedResourceTable*& table);

// The entry `resource` stands for, when it belongs to `module`'s table; with a null module,
// the entry of whichever known module holds it (a resource handle identifies its module).
const vislayer::EmbeddedResource* resourceEntry(HMODULE module, HRSRC resource);

// Called just before FreeLibrary unloads a module that has resources, with the module's table:
// what other services made from those resources goes first, as another library may then be
// mapped where they were. Registration and calls are safe from any thread.
using UnloadHook = void (*)(const vislayer::EmbeddedResourceTable& resources);
void addUnloadHook(UnloadHook hook);
void runUnloadHooks(const vislayer::EmbeddedResourceTable& resources);

// GetModuleFileNameA's answer once the module is known: `path` copied into `fileName` (`size`
// bytes), its length returned. As Windows does, a name that does not fit is cut to size - 1
// characters and terminated, and the full size is returned with ERROR_INSUFFICIENT_BUFFER.
DWORD copyModuleFileName(const std::string& path, LPSTR fileName, DWORD size);

} // namespace layer::modules
