// How long a sink may still take once a stop (SIGINT, SIGTERM) has come: as long as it needs
// before, then a short grace, so that the run ends within a second of the signal however the
// output (a pipe's reader, the disk) behaves.
#pragma once

#include <chrono>
#include <cstddef>
#include <poll.h>
#include <sys/uio.h>

namespace vishost {

class StopGrace {
  public:
    // Finishing the output after a stop may take this long; the host's own shutdown fits in
    // the rest of the second.
    static constexpr std::chrono::milliseconds grace{800};
    // Whether a stop has come; the grace starts the first time this sees one.
    bool stopping();
    // True once the grace after a stop is over.
    bool over();
    // poll()'s timeout: -1 (none) before a stop, then the milliseconds left of the grace.
    int pollTimeout();

  private:
    bool started = false;
    std::chrono::steady_clock::time_point deadline;
};

// poll() over `fds` and, until a stop has come, the stop descriptor. Returns how many of `fds`
// are ready: 0 when a stop has just come (call again: it then waits within the grace) or when
// the grace is over. Retries on EINTR.
int pollOrStop(pollfd* fds, std::size_t count, StopGrace& grace);

// Writes all `size` bytes to `fd` (blocking or not), waiting in pollOrStop. Returns 0, the
// errno of a failed write, or ETIMEDOUT when the grace after a stop ran out first.
int writeFully(int fd, const void* bytes, std::size_t size, StopGrace& grace);
// The same for the pieces `pieces[0..count)` one after the other, as few calls as may be.
int writeFully(int fd, const iovec* pieces, std::size_t count, StopGrace& grace);

} // namespace vishost
