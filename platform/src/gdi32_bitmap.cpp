// LoadBitmapA: a bitmap resource of the module, decoded once, as a new bitmap object each time.
#include "gdi32_bitmap_cache.h"
#include "gdi32_internal.h"
#include "layer_state.h"
#include "module_registry.h"

#include <mutex>

namespace layer {
namespace {

// A module's bitmaps leave the cache when FreeLibrary unloads it.
void forgetModuleBitmaps(const vislayer::EmbeddedResourceTable& resources) {
    bitmapCache::forget(resources.resources, resources.resources + resources.count);
}

// Registered before the cache's first entry, so that no module's entries outlive it.
void followModuleUnloads() {
    static std::once_flag added;
    std::call_once(added, [] { modules::addUnloadHook(forgetModuleBitmaps); });
}

} // namespace
} // namespace layer

using namespace layer;

HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (enterFallibleCall("LoadBitmapA")) return nullptr;
    if (!name) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned char* data = nullptr;
    DWORD size = 0;
    HRSRC resource = nullptr;
    {
        NestedCalls nested;
        resource = FindResourceA(instance, name, RT_BITMAP);
        if (!resource) return nullptr; // FindResourceA has set the reason
        HGLOBAL loaded = LoadResource(instance, resource);
        data = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
        size = SizeofResource(instance, resource);
        if (!data) return nullptr;
    }
    followModuleUnloads();
    DibResult result;
    auto decoded = bitmapCache::decoded(resource, data, size, result);
    if (!decoded) {
        setLastError(result.status == DibStatus::Unsupported ? ERROR_NOT_SUPPORTED
                                                             : ERROR_INVALID_DATA);
        return nullptr;
    }
    HBITMAP bitmap = createBitmap(std::move(decoded));
    if (!bitmap) setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return bitmap;
}
