// One run of the host, from the command line to the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stop_signal.h"

namespace vishost {

// What a run did, for tests that drive the host in-process.
struct RunReport {
    std::int64_t frames = 0;
    std::vector<unsigned> playerKeys; // key-downs that reached the player's window
};

// Runs the host with `args` (without the program name) and returns its exit code. Errors are
// written to standard error as one line each.
int runVishost(const std::vector<std::string>& args, RunReport* report = nullptr);

} // namespace vishost
