/*
 * Bounds how long output may go on blocking once a stop has been requested. The first call that
 * sees the request fixes a deadline inside the StopGrace object, and later answers derive from
 * that deadline, so writes meant to share one grace must share one object. writeFully alternates
 * pollOrStop with writev, and pollOrStop also watches the stop descriptor so that a wait without a
 * timeout wakes when the stop comes.
 */
#include "stop_grace.h"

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
    // Rounded up, since truncating the last 0.4 ms to 0 would make a waiting caller spin until the
    // deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int pollOrStop(pollfd* fds, std::size_t count, StopGrace& grace) {
    std::vector<pollfd> all(fds, fds + count);
    // Once the grace runs the timeout bounds the wait, and a stop descriptor that stayed readable
    // would end each poll at once.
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
    const iovec whole{const_cast<void*>(bytes), size};
    return writeFully(fd, &whole, 1, grace);
}

int writeFully(int fd, const iovec* pieces, std::size_t count, StopGrace& grace) {
    // A copy whose first piece shrinks as bytes go out; at most IOV_MAX pieces a call.
    iovec current{};
    std::size_t next = 0; // the piece after `current`
    const long most = sysconf(_SC_IOV_MAX) > 0 ? sysconf(_SC_IOV_MAX) : 16;
    std::vector<iovec> batch;
    for (;;) {
        while (current.iov_len == 0 && next < count) current = pieces[next++];
        if (current.iov_len == 0) return 0;
        pollfd ready{fd, POLLOUT, 0};
        // Zero has two meanings here, so over() decides between giving up and polling again within
        // the grace.
        if (pollOrStop(&ready, 1, grace) == 0) {
            if (grace.over()) return ETIMEDOUT;
            continue;
        }
        batch.assign(1, current);
        for (std::size_t i = next; i < count && batch.size() < static_cast<std::size_t>(most); ++i)
            batch.push_back(pieces[i]);
        ssize_t wrote = writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        // Past the pieces written whole, into the one written in part.
        auto left = static_cast<std::size_t>(wrote);
        // With pieces of 10 and 20 bytes and 15 written, the first is dropped, `left` falls to 5,
        // and the second resumes at its byte 5 with 15 to go.
        while (left > 0 && left >= current.iov_len) {
            left -= current.iov_len;
            current = next < count ? pieces[next++] : iovec{};
        }
        current.iov_base = static_cast<char*>(current.iov_base) + left;
        current.iov_len -= left;
    }
}

} // namespace vishost
