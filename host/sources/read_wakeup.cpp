#include "read_wakeup.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vishost {

ReadWakeup::ReadWakeup() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadWakeup::~ReadWakeup() {
    if (fd >= 0) close(fd);
}

void ReadWakeup::wake() {
    wokenFlag.store(true);
    // Never drained: the descriptor stays readable, so every later wait ends at once too.
    const std::uint64_t one = 1;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
    }
}

} // namespace vishost
