// LoadBitmapA: a bitmap resource of the module, decoded into a bitmap object.
#include "dib_decoder.h"
#include "gdi32_internal.h"
#include "layer_state.h"

using namespace layer;

HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (enterFallibleCall("LoadBitmapA")) return nullptr;
    if (!name) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned char* data = nullptr;
    DWORD size = 0;
    {
        NestedCalls nested;
        HRSRC resource = FindResourceA(instance, name, RT_BITMAP);
        if (!resource) return nullptr; // FindResourceA has set the reason
        HGLOBAL loaded = LoadResource(instance, resource);
        data = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
        size = SizeofResource(instance, resource);
        if (!data) return nullptr;
    }
    DecodedDib decoded;
    DibResult result = decodeDib(data, size, decoded);
    if (result.status != DibStatus::Ok) {
        setLastError(result.status == DibStatus::Unsupported ? ERROR_NOT_SUPPORTED
                                                             : ERROR_INVALID_DATA);
        return nullptr;
    }
    HBITMAP bitmap = createBitmap(decoded.width, decoded.height, std::move(decoded.pixels));
    if (!bitmap) setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return bitmap;
}
