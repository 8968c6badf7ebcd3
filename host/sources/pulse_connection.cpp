/*
 * Connects to a PulseAudio server and runs its main loop on the calling thread, one round at a
 * time. The constructor and finish() both wait through runUntil(), which tests its condition, a
 * stop, a failed connection and the deadline before each round. The loop sleeps in pollWithStop(),
 * which adds the stop and wake-up descriptors to the library's own, so a sleeping round returns
 * and runUntil() can see why. release() takes everything down, for the destructor and for a
 * constructor that fails.
 */
#include "pulse_connection.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <poll.h>

#include "errors.h"
#include "stop_signal.h"

namespace vishost {

namespace {

bool contextEnded(pa_context* context) {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

} // namespace

PulseConnection::PulseConnection(const std::string& option, std::chrono::seconds answerWithin) {
    loop = pa_mainloop_new();
    if (!loop) throw RuntimeFailure(option + ": cannot start the sound server's main loop");
    // The loop keeps `this` for its poll calls, so the object must stay at one address; copying is
    // deleted.
    pa_mainloop_set_poll_func(loop, &PulseConnection::pollWithStop, this);
    pulseContext = pa_context_new(pa_mainloop_get_api(loop), "vishost");
    if (!pulseContext) {
        pa_mainloop_free(loop);
        throw RuntimeFailure(option + ": cannot create a sound server client");
    }
    const std::string noServer =
        option + ": no sound server (PulseAudio or PipeWire) is running at " + whereText() + ": ";
    // Never autospawn: a capture shows what the user's own server plays, or nothing.
    if (pa_context_connect(pulseContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The reason is read from the context, so it has to be fetched before release() drops it.
        const std::string reason = failure();
        release();
        throw InputError(noServer + reason);
    }
    const Wait wait =
        runUntil([this] { return pa_context_get_state(pulseContext) == PA_CONTEXT_READY; },
                 std::chrono::steady_clock::now() + answerWithin);
    if (wait == Wait::done) return;
    std::string problem;
    if (wait == Wait::failed)
        problem = noServer + failure();
    else if (wait == Wait::timedOut)
        problem = option + ": the sound server at " + whereText() + " did not answer within " +
                  std::to_string(answerWithin.count()) + " s";
    else
        problem = option + ": stopped while connecting to the sound server";
    // A constructor that throws gets no destructor call, so the loop and context are let go here,
    // after `problem` has taken its text from them.
    release();
    if (wait == Wait::timedOut) throw SoundServerSilent(problem);
    throw InputError(problem);
}

PulseConnection::~PulseConnection() {
    release();
}

void PulseConnection::release() {
    // The context works on the loop's API, so it goes first. Clearing both pointers makes a second
    // call do nothing.
    if (pulseContext) {
        pa_context_disconnect(pulseContext);
        pa_context_unref(pulseContext);
        pulseContext = nullptr;
    }
    if (loop) {
        pa_mainloop_free(loop);
        loop = nullptr;
    }
}

PulseConnection::Wait PulseConnection::runUntil(const std::function<bool()>& done,
                                                Deadline deadline) {
    // `done` is tested first, so a result that is already there wins over a stop, a failure or a
    // deadline that has passed.
    while (!done()) {
        if (stopRequested() || wakeup.woken()) return Wait::stopped;
        if (failed()) return Wait::failed;
        int timeoutUs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Wait::timedOut;
            // The loop takes an int of microseconds, at most about 35 minutes; a longer wait
            // simply takes several rounds, as the time left is worked out afresh in each. Without
            // a deadline, -1 sleeps until something happens.
            timeoutUs = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        if (pa_mainloop_prepare(loop, timeoutUs) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return Wait::failed;
    }
    return Wait::done;
}

PulseConnection::Wait PulseConnection::finish(pa_operation* operation, Deadline deadline) {
    if (!operation) return Wait::failed;
    // Wait::done means only that the operation is no longer running, not that the server granted
    // it.
    const Wait wait =
        runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                 deadline);
    // Once cancelled, the operation will not call its callback, which could otherwise use data of
    // a caller that has stopped waiting.
    if (wait != Wait::done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return wait;
}

bool PulseConnection::failed() const {
    return contextEnded(pulseContext);
}

std::string PulseConnection::failure() const {
    // A context without an error of its own would be described as OK, so a closed connection is
    // named instead.
    const int error = pa_context_errno(pulseContext);
    return pa_strerror(error != PA_OK ? error : PA_ERR_CONNECTIONTERMINATED);
}

std::string PulseConnection::whereText() const {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server ? server : "the user's session";
}

// poll() as the main loop calls it, with the stop and wake-up descriptors added, so that a
// stop or interrupt() ends a wait for sound that may never come.
int PulseConnection::pollWithStop(struct pollfd* fds, unsigned long count, int timeoutMs,
                                  void* self) {
    auto& connection = *static_cast<PulseConnection*>(self);
    auto& all = connection.pollScratch;
    all.assign(fds, fds + count);
    // Descriptors of -1 are left out by poll().
    all.push_back({stopDescriptor(), POLLIN, 0});
    all.push_back({connection.wakeup.descriptor(), POLLIN, 0});
    int ready = poll(all.data(), all.size(), timeoutMs);
    if (ready <= 0) return ready;
    std::copy_n(all.begin(), count, fds);
    // The library must not count descriptors it did not pass: if one of its own and the stop
    // descriptor are ready, poll() gives 2 and this returns 1.
    for (auto added = all.begin() + static_cast<std::ptrdiff_t>(count); added != all.end(); ++added)
        if (added->revents != 0) --ready;
    return ready;
}

} // namespace vishost
