// Where the primitives obtain storage that may be refused: the C library's allocator by
// default; tests put in their own to make it fail. Storage from it is released with free.
#pragma once

#include <cstddef>

using StorageSource = void* (*)(std::size_t size);
extern StorageSource storageSource;

// std::malloc.
void* libraryStorage(std::size_t size);
