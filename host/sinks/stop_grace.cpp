#include "sinks/stop_grace.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "stop_signal.h"

namespace vishost {

bool StopGrace::stopping() {
    if (!started && stopRequested()) {
        started = true;
        deadline = std::chrono::steady_clock::now() + grace;
    }
    return started;
}

bool StopGrace::over() {
    return stopping() && std::chrono::steady_clock::now() >= deadline;
}

int StopGrace::pollTimeout() {
    if (!stopping()) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int pollOrStop(pollfd* fds, std::size_t count, StopGrace& grace) {
    std::vector<pollfd> all(fds, fds + count);
    const bool watchStop = !grace.stopping();
    if (watchStop) all.push_back({stopDescriptor(), POLLIN, 0});
    for (;;) {
        if (grace.over()) return 0;
        const int ready = poll(all.data(), all.size(), grace.pollTimeout());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        int mine = 0;
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            if (all[i].revents) ++mine;
        }
        if (mine == 0) grace.stopping(); // only the stop descriptor: the grace starts now
        return mine;
    }
}

int writeFully(int fd, const void* bytes, std::size_t size, StopGrace& grace) {
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        pollfd ready{fd, POLLOUT, 0};
        if (pollOrStop(&ready, 1, grace) == 0) {
            if (grace.over()) return ETIMEDOUT;
            continue;
        }
        const ssize_t wrote = write(fd, next, size);
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        next += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

} // namespace vishost
