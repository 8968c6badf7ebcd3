/*
 * Builds the shared path and oscillator inside storage from storageSource and publishes them
 * through two global pointers, which stay null when the storage is refused.
 */
#include "motion/shared_objects.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "motion/storage.h"

WanderPath* sharedPath = nullptr;
PhaseOscillator* sharedOscillator = nullptr;

namespace {

// A T built in storage from storageSource, or null when there is none.
template <typename T, typename... Args> T* createInStorage(Args... args) {
    void* storage = storageSource(sizeof(T));
    if (storage == nullptr) return nullptr;
    return new (storage) T(args...);
}

template <typename T> void destroyInStorage(T*& object) {
    if (object == nullptr) return;
    // Memory from storageSource must go back through free, not delete, so the destructor is run by
    // hand first. Clearing the caller's pointer through the reference makes a second call
    // harmless.
    std::destroy_at(object);
    std::free(object);
    object = nullptr;
}

} // namespace

WanderPath* createSharedPath() {
    sharedPath = createInStorage<WanderPath>(-10.0f, 10.0f, -10.0f, 10.0f, -10.0f, 10.0f);
    return sharedPath;
}

PhaseOscillator* createSharedOscillator() {
    sharedOscillator = createInStorage<PhaseOscillator>();
    return sharedOscillator;
}

void destroySharedPath() {
    destroyInStorage(sharedPath);
}

void destroySharedOscillator() {
    destroyInStorage(sharedOscillator);
}
