#include "gdi32_bitmap_cache.h"

#include <functional>
#include <mutex>
#include <vector>

namespace layer::bitmapCache {
namespace {

struct Entry {
    const void* resource;
    const unsigned char* data; // checked too: a handle alone could outlive its module's bytes
    std::size_t size;
    std::shared_ptr<const DecodedDib> pixels;
};

// A plug-in has a handful of bitmaps: a short list searched in order is enough.
struct Cache {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// The kept pixels of that resource, or null; called with the mutex held.
std::shared_ptr<const DecodedDib> lookup(const Cache& c, const void* resource,
                                         const unsigned char* data, std::size_t size) {
    for (const Entry& entry : c.entries)
        if (entry.resource == resource && entry.data == data && entry.size == size)
            return entry.pixels;
    return nullptr;
}

} // namespace

std::shared_ptr<const DecodedDib> decoded(const void* resource, const unsigned char* data,
                                          std::size_t size, DibResult& result) {
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto kept = lookup(c, resource, data, size)) {
            result = {DibStatus::Ok, nullptr};
            return kept;
        }
    }
    // Decoded outside the lock; two threads racing for one bitmap both decode, one is kept.
    auto fresh = std::make_shared<DecodedDib>();
    result = decodeDib(data, size, *fresh);
    if (result.status != DibStatus::Ok) return nullptr;
    std::lock_guard lock(c.mutex);
    if (auto kept = lookup(c, resource, data, size)) return kept;
    c.entries.push_back({resource, data, size, fresh});
    return fresh;
}

void forget(const void* first, const void* end) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [first, end](const Entry& entry) {
        return !std::less<const void*>{}(entry.resource, first) &&
               std::less<const void*>{}(entry.resource, end);
    });
}

} // namespace layer::bitmapCache
