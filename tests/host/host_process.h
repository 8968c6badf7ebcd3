// Runs the vishost program as a user would and collects what it said.
#pragma once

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

// The whole file, or empty when it cannot be read.
std::string slurp(const std::string& path);

// A fresh folder for one test, removed by the caller.
std::string freshFolder(const std::string& name);

} // namespace vishost::test
