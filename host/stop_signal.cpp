#include "stop_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vishost {

namespace {

std::atomic<bool> stopped{false};
std::atomic<int> stoppedBy{0};
// The self-pipe: a byte is written at the stop and drained at a reset.
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void onStopSignal(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    requestStop(signal);
    errno = saved;
}

} // namespace

void installStopHandlers() {
    if (wakeRead < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal stops the run as Ctrl-C does; under nohup the hangup stays ignored.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopped.load();
}

const std::atomic<bool>& stopFlag() {
    return stopped;
}

int stopSignal() {
    return stoppedBy.load();
}

int stopDescriptor() {
    return wakeRead;
}

// Async-signal-safe: atomics and write() only.
void requestStop(int signal) {
    int expected = 0;
    // Only the first signal is kept: SIGINT then SIGTERM still exits with 130. It is stored before
    // the flag, so whoever sees the flag finds its signal.
    stoppedBy.compare_exchange_strong(expected, signal);
    stopped.store(true);
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
    }
}

void resetStop() {
    stopped.store(false);
    stoppedBy.store(0);
    if (wakeRead >= 0) {
        char bytes[64];
        // The pipe is non-blocking, so once it is empty read() returns -1 and the loop ends.
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
    }
}

int stoppedExitCode() {
    const int signal = stoppedBy.load();
    return 128 + (signal > 0 ? signal : SIGINT);
}

} // namespace vishost
