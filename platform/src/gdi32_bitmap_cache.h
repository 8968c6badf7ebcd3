// Bitmap resources decoded once per module: the jet plug-in loads the same two bitmaps every
// frame. An entry stays while its module is loaded and goes when FreeLibrary unloads it, so
// the cache never holds more than the bitmap resources of the modules loaded at the time.
#pragma once

#include <cstddef>
#include <memory>

#include "dib_decoder.h"

namespace layer::bitmapCache {

// The pixels of `resource`, whose bytes are data[0, size): decoded on the first request,
// the same shared, read-only result after that. Null when decoding fails (never kept), with
// `result` saying why. Safe to call from any thread.
std::shared_ptr<const DecodedDib> decoded(const void* resource, const unsigned char* data,
                                          std::size_t size, DibResult& result);

// Drops the entries of every resource whose handle lies in [first, end): a module's table.
// Bitmaps made from them keep their pixels.
void forget(const void* first, const void* end);

} // namespace layer::bitmapCache
