// Shell commands for tests that look at files with the system's own tools (readelf, ffprobe,
// dpkg-deb) or run a program as a user would.
#pragma once

#include <string>
#include <vector>

namespace vis::test {

struct CommandResult {
    int exitCode = -1;  // -1 when the shell could not run it or a signal ended it
    std::string output; // standard output, with standard error unless kept apart
    std::string errors; // standard error, when kept apart
};

// Where a command's standard error goes: into `output` beside standard output, or into
// `errors` alone (for output that is compared or parsed).
enum class ErrorStream { merged, apart };

// Runs `command` with /bin/sh and waits for it. Redirections inside the command win over the
// capture (`ffmpeg … - > file` keeps its file to itself).
CommandResult runCommand(const std::string& command, ErrorStream errors = ErrorStream::merged);

// True when `command` ran and exited 0; what it printed is dropped.
inline bool commandSucceeds(const std::string& command) {
    return runCommand(command).exitCode == 0;
}

// `text` in single quotes, as one word for the shell.
std::string shellQuoted(const std::string& text);

// The RUNPATH and RPATH entries of an ELF file, as "RUNPATH:<list>" / "RPATH:<list>".
std::vector<std::string> searchPaths(const std::string& file);

} // namespace vis::test
