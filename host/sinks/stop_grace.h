// How long a sink may still take once a stop (SIGINT, SIGTERM) has come: as long as it needs
// before, then a short grace, so that the run ends within a second of the signal however the
// output or ffmpeg behaves; a little longer only while ffmpeg is visibly still at work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <poll.h>
#include <sys/uio.h>

namespace vishost {

class StopGrace {
  public:
    // Finishing the output after a stop may take this long; the host's own shutdown fits in
    // the rest of the second.
    static constexpr std::chrono::milliseconds grace{800};
    // A helper that is still at work when the grace ends may go on until this long after the
    // stop: on a loaded machine the encoder's last frames take longer than the grace, and the
    // file is worth the wait. One that does nothing still ends at the grace.
    static constexpr std::chrono::milliseconds longest{2000};
    // How often, past the grace, the helper is asked whether it is still at work.
    static constexpr std::chrono::milliseconds workCheck{250};

    // `working` says whether the helper did any work since it was last asked; it is asked
    // once when the stop comes and then every `workCheck` past the grace.
    void extendWhile(std::function<bool()> working);
    // Whether a stop has come; the grace starts the first time this sees one.
    bool stopping();
    // True once the grace after a stop is over (and any extension with it).
    bool over();
    // poll()'s timeout: -1 (none) before a stop, then the milliseconds left of the grace, then
    // the time to the next question to the helper.
    int pollTimeout();

  private:
    bool started = false;
    bool ended = false;
    std::chrono::steady_clock::time_point stoppedAt;
    std::chrono::steady_clock::time_point deadline; // of the grace, then of the extension step
    std::function<bool()> working;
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
