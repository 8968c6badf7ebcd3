// The two kinds of failure the host reports, each with its exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace vishost {

constexpr int exitOk = 0;
constexpr int exitRuntimeFailure = 1; // the plug-in failed, or writing the output did
constexpr int exitBadInput = 2;       // options, audio, spectrum file, plug-in file, output path
// Ctrl-C (SIGINT): the run was stopped cleanly; 143 for SIGTERM, 129 for SIGHUP.
constexpr int exitInterrupted = 130;

// Something the user gave cannot be used; nothing has been written.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The run started but could not finish.
struct RuntimeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace vishost
