// Runs the vishost program as a user would and collects what it said.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vishost::test {

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `vishost ARGS…` with standard input from `stdinPath` (or /dev/null) and standard output
// into a file when `stdoutPath` is given.
HostRun runHost(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                const std::string& stdinPath = "");

// Starts `vishost ARGS…` with standard error to /dev/null, sends it SIGINT once `ready()` holds
// (asked every 50 ms, for at most 30 s) and returns its exit code, or -1 when a signal ended
// it instead of a clean shutdown.
int interruptHost(const std::vector<std::string>& args, const std::function<bool()>& ready);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// The recorded music the tests cut their songs from (Debian's asc-music).
inline const std::string recordedMusic = "/usr/share/games/asc/music/time_to_strike.mp3";
// Why songs cannot be cut from it here (no ffmpeg program, no music), or "".
std::string songsMissing();

// A fresh folder for one test, removed by the caller.
std::string freshFolder(const std::string& name);

} // namespace vishost::test
