// Makes storageSource refuse every request for the life of the object.
#pragma once

#include "motion/storage.h"

class FailingStorage {
  public:
    FailingStorage() : previous(storageSource) { storageSource = refuse; }
    ~FailingStorage() { storageSource = previous; }
    FailingStorage(const FailingStorage&) = delete;
    FailingStorage& operator=(const FailingStorage&) = delete;

  private:
    static void* refuse(std::size_t) { return nullptr; }
    StorageSource previous;
};
