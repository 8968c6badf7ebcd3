/*
 * Walks the import table of a module already loaded in memory, to list the names it takes from a
 * library or to redirect one of them. Both public functions use forEachImport, whose callback gets
 * each name with its address slot and returns true to end the walk.
 */
#include "import_patch.h"

namespace {

// Calls visit(name, slot) for every import by name from the library; stops when it returns
// true.
template <typename Visit> void forEachImport(HMODULE module, const char* library, Visit visit) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    // Table addresses are offsets from the module's base; a descriptor with a zero Name ends the
    // array.
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        // After loading, the FirstThunk entries hold function addresses, while OriginalFirstThunk
        // still leads to the names. The arrays run in parallel, so both pointers must advance
        // together.
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to read.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (visit(reinterpret_cast<const char*>(byName->Name), slots)) return;
        }
    }
}

} // namespace

std::vector<std::string> importedNames(HMODULE module, const char* library) {
    std::vector<std::string> names;
    forEachImport(module, library, [&](const char* name, IMAGE_THUNK_DATA*) {
        names.emplace_back(name);
        return false;
    });
    return names;
}

bool patchImport(HMODULE module, const char* library, const char* function, void* replacement,
                 void** original) {
    bool patched = false;
    forEachImport(module, library, [&](const char* name, IMAGE_THUNK_DATA* slot) {
        if (lstrcmpA(name, function) != 0) return false;
        DWORD protection = 0;
        // The slot may lie in read-only memory. If it cannot be made writable, the walk ends with
        // *original untouched and false returned.
        if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                            &protection))
            return true;
        *original = reinterpret_cast<void*>(slot->u1.Function);
        // The old target is stored first, so that a replacement that forwards through it has it
        // once the slot changes.
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        patched = true;
        return true;
    });
    return patched;
}
