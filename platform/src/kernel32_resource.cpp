// FindResourceA, LoadResource, LockResource and SizeofResource over the tables that the build
// embeds in each library. A resource handle is the address of its table entry, and the loaded
// data is the embedded bytes themselves: nothing is allocated, nothing needs releasing.
#include "layer_state.h"
#include "module_registry.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace layer::resources {
namespace {

// A resource name or type as a caller passes it: an integer in the pointer, "#123" for the
// integer 123, or a string compared without regard to case.
struct Key {
    bool isInteger;
    unsigned id;
    std::string_view text;
};

std::optional<Key> parseKey(LPCSTR value) {
    if (IS_INTRESOURCE(value))
        return Key{true, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(value)), {}};
    if (value[0] != '#') return Key{false, 0, value};
    unsigned id = 0;
    std::string_view digits = value + 1;
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<unsigned>(c - '0');
        if (id > 0xFFFF) return std::nullopt;
    }
    return Key{true, id, {}};
}

bool equalNoCase(std::string_view a, const char* b) {
    std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool matches(const Key& key, const char* text, unsigned id) {
    return key.isInteger ? !text && id == key.id : text && equalNoCase(key.text, text);
}

// The entry for `resource` in `module`, or null after setting the last error.
const vislayer::EmbeddedResource* entryOrError(HMODULE module, HRSRC resource) {
    const vislayer::EmbeddedResource* entry =
        resource ? modules::resourceEntry(module, resource) : nullptr;
    if (!entry) setLastError(ERROR_INVALID_HANDLE);
    return entry;
}

} // namespace
} // namespace layer::resources

using namespace layer::resources;

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (layer::enterFallibleCall("FindResourceA")) return nullptr;
    const vislayer::EmbeddedResourceTable* table = nullptr;
    switch (layer::modules::resourceTable(module, table)) {
    case layer::modules::Lookup::UnknownModule:
        layer::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    case layer::modules::Lookup::NoResources:
        layer::setLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    case layer::modules::Lookup::Found:
        break;
    }
    std::optional<Key> nameKey = parseKey(name);
    std::optional<Key> typeKey = parseKey(type);
    if (!nameKey || !typeKey) {
        layer::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The first entry of that type and name wins, whatever its language.
    bool typeSeen = false;
    for (std::size_t i = 0; i < table->count; ++i) {
        const vislayer::EmbeddedResource& entry = table->resources[i];
        if (!matches(*typeKey, entry.type, entry.typeId)) continue;
        typeSeen = true;
        if (matches(*nameKey, entry.name, entry.nameId))
            return reinterpret_cast<HRSRC>(const_cast<vislayer::EmbeddedResource*>(&entry));
    }
    layer::setLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
    if (layer::enterFallibleCall("LoadResource")) return nullptr;
    const vislayer::EmbeddedResource* entry = entryOrError(module, resource);
    return entry ? const_cast<unsigned char*>(entry->data) : nullptr;
}

LPVOID WINAPI LockResource(HGLOBAL data) {
    if (layer::enterFallibleCall("LockResource")) return nullptr;
    return data;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
    if (layer::enterFallibleCall("SizeofResource")) return 0;
    const vislayer::EmbeddedResource* entry = entryOrError(module, resource);
    return entry ? static_cast<DWORD>(entry->size) : 0;
}
