// What the process holds, read from the system: heap in use, open files, memory mappings and
// resident memory. Soak runs compare these between an early and a late cycle.
#pragma once

#include <cstddef>

#include "../support/sanitizer_build.h"

struct ProcessUsage {
    std::size_t heapBytes = 0; // in use through malloc, as the C library counts it
    int openFiles = 0;
    int mappings = 0;
    std::size_t residentBytes = 0;
};

ProcessUsage processUsage();

// Under the address sanitizer the heap, resident and mapping figures are its allocator's own
// (quarantine, shadow, regions mapped as it goes): meaningless for growth, and its leak
// checker takes their place.
constexpr bool memoryFiguresMeaningful() {
    return !addressSanitizerBuild();
}
