// Stops asked for by SIGINT, SIGTERM or SIGHUP (the terminal closed): a flag every stage polls, and a descriptor that turns
// readable at the stop, so that a stage blocked in poll() (a pipe, standard input, a child's
// output) wakes at once instead of waiting for data that may never come.
#pragma once

#include <atomic>

namespace vishost {

// Installs the handlers (no SA_RESTART: blocking calls return EINTR) and ignores SIGPIPE.
// A SIGHUP ignored already (nohup) stays ignored. Safe to call more than once.
void installStopHandlers();

// True once SIGINT, SIGTERM or SIGHUP arrived (or requestStop was called) since the last reset.
bool stopRequested();

// The flag itself, for parts that take a reference to an atomic.
const std::atomic<bool>& stopFlag();

// The signal that asked for the stop (SIGINT, SIGTERM, SIGHUP), or 0.
int stopSignal();

// A descriptor that is readable while a stop is pending; add it to every poll() that may
// block. Valid after installStopHandlers().
int stopDescriptor();

// Asks for a stop from inside the program (as if by `signal`).
void requestStop(int signal);

// Clears a pending stop (a new run in the same process).
void resetStop();

// The exit code of a stopped run: 128 + the signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
int stoppedExitCode();

} // namespace vishost
