/*
 * Hands out malloc's storage through a replaceable pointer that is constant-initialised, so global
 * constructors in other files can already use it.
 */
#include "motion/storage.h"

#include <cstdlib>

void* libraryStorage(std::size_t size) {
    return std::malloc(size);
}

StorageSource storageSource = libraryStorage;
