/*
 * Passes a module resource's bytes in memory straight to the TGA decoder.
 */
#include "tga_decoder.h"

int decodeTgaResource(HINSTANCE instance, HRSRC resource, TgaImage& image) {
    HGLOBAL loaded = LoadResource(instance, resource);
    if (loaded == nullptr) return tgaLoadFailed;
    // Resource memory lasts as long as its module, so nothing is freed.
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    if (data == nullptr) return tgaLockFailed;
    return decodeTga(data, SizeofResource(instance, resource), image);
}
