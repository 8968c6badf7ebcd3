// rand, srand and time as the Windows C runtime has them, so that a plug-in seeded with a
// given clock draws the numbers its DLL draws.
#include <vislayer.h>

#include <cstdint>
#include <ctime>

namespace {

// Each thread has its own generator, seeded 1 until it calls srand.
thread_local std::uint32_t generatorState = 1;

} // namespace

// glibc declares these as not throwing; other C libraries (the browser build's) do not.
#if defined(__GLIBC__)
#define CRT_NOTHROW noexcept
#else
#define CRT_NOTHROW
#endif

extern "C" {

__attribute__((visibility("default"))) void srand(unsigned seed) CRT_NOTHROW {
    generatorState = seed;
}

// A linear congruential generator; its result is bits 16 to 30 of the new state.
__attribute__((visibility("default"))) int rand() CRT_NOTHROW {
    generatorState = generatorState * 214013u + 2531011u;
    return static_cast<int>((generatorState >> 16) & 0x7FFF);
}

// The clock the host chose (vislayer::setPluginClock), or the real one.
__attribute__((visibility("default"))) std::time_t time(std::time_t* result) CRT_NOTHROW {
    const auto now = static_cast<std::time_t>(vislayer::readPluginClock());
    if (result) *result = now;
    return now;
}

} // extern "C"
