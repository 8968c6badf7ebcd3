// A connection to the sound server (PulseAudio, or PipeWire's PulseAudio server) on a main loop
// that runs on the caller's thread: every wait also wakes at a stop (SIGINT, SIGTERM), at
// interrupt() and at the server going away, so no call here can hang on a server that stopped
// answering.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "errors.h"

#include "read_wakeup.h"

namespace vishost {

// A server that took the connection and then said nothing within the time given (frozen).
struct SoundServerSilent : InputError {
    using InputError::InputError;
};

class PulseConnection {
  public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    enum class Wait { done, timedOut, stopped, failed };

    // Connects to the server the environment names (PULSE_SERVER, or the user's session),
    // never starting one. Throws InputError "<option>: no sound server …" when none answers
    // within `answerWithin` (SoundServerSilent when one took the connection but said nothing);
    // `option` is what the user typed (--capture, --list-sources).
    PulseConnection(const std::string& option, std::chrono::seconds answerWithin);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return pulseContext; }

    // Runs the loop until `done` holds, the deadline passes, a stop is pending (or
    // interrupt() came) or the connection fails, and says which came first.
    Wait runUntil(const std::function<bool()>& done, Deadline deadline);
    // Ends a wait in runUntil on another thread, and every later one, as a stop does.
    void interrupt() { wakeup.wake(); }
    bool interrupted() const { return wakeup.woken(); }
    // Runs the loop until `operation` (which this call releases) has finished.
    Wait finish(pa_operation* operation, Deadline deadline);

    // True once the server went away or refused the connection.
    bool failed() const;
    // Why it failed, in the server library's words ("Connection terminated").
    std::string failure() const;
    // Where the server was looked for: PULSE_SERVER, or "the user's session".
    std::string whereText() const;

  private:
    void release();
    static int pollWithStop(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);

    pa_mainloop* loop = nullptr;
    pa_context* pulseContext = nullptr;
    std::vector<struct pollfd> pollScratch;
    ReadWakeup wakeup;
};

} // namespace vishost
