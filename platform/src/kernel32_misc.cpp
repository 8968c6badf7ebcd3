// GetTickCount and Sleep over the monotonic clock.
#include "layer_state.h"

#include <cerrno>
#include <ctime>

DWORD WINAPI GetTickCount() {
    layer::enterCall("GetTickCount");
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds since an arbitrary start, wrapping at 2^32 as the system's count does.
    return static_cast<DWORD>(static_cast<unsigned long long>(now.tv_sec) * 1000u +
                              static_cast<unsigned long long>(now.tv_nsec) / 1000000u);
}

void WINAPI Sleep(DWORD milliseconds) {
    layer::enterCall("Sleep");
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts nanosleep short; the rest of the time is still slept.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
