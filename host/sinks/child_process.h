// A program the host runs (ffmpeg): in its own process group, so that a terminal's Ctrl-C
// reaches only the host, which then ends the stream cleanly; killed by the kernel when the host
// dies first (strictly: when the thread that started it ends, so start it from a thread that
// outlives it); and, when the host gives up on it, ended together with anything it started.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sinks/stop_grace.h"
#include "sinks/unique_fd.h"

namespace vishost {

class ChildProcess {
  public:
    // Starts `argv` (argv[0] a path). The child gets `descriptors[i]` as its descriptor i;
    // -1 there is /dev/null, and it gets no other descriptor of ours. Throws RuntimeFailure.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<int>& descriptors);
    // Kills the child's process group unless it was waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    // Whether the child used the processor since this was last asked (the first call: since
    // it started). False once it has ended or cannot be read.
    bool workedSinceAsked();
    // Waits for the child to end; its wait status, or nullopt once the grace after a stop ran
    // out first (the child is then killed). Whatever is left of its group is killed.
    std::optional<int> wait(StopGrace& grace);
    // Ends the child's process group at once and reaps the child.
    void kill();

  private:
    pid_t child = -1;
    unsigned long long cpuTicksSeen = 0;
    UniqueFd exitWatch; // pidfd: readable once the child has ended
};

// How the child ended, to follow its name: "finished", "failed with exit code 3", "was killed
// by signal 9", or "could not be started" (exit code 127, from a failed exec).
std::string describeExit(int status);

} // namespace vishost
