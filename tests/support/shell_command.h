// Shell commands for tests that look at files with the system's own tools (readelf, ffprobe,
// dpkg-deb) or run a program as a user would.
#pragma once

#include <string>
#include <vector>

namespace vis::test {

struct CommandResult {
    int exitCode = -1;  // -1 when the shell could not run it or a signal ended it
    std::string output; // standard output and standard error together
};

// Runs `command` with /bin/sh.
CommandResult runCommand(const std::string& command);

// `text` in single quotes, as one word for the shell.
std::string shellQuoted(const std::string& text);

// The RUNPATH and RPATH entries of an ELF file, as "RUNPATH:<list>" / "RPATH:<list>".
std::vector<std::string> searchPaths(const std::string& file);

} // namespace vis::test
