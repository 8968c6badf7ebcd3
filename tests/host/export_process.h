// The vishost program run as a job in a terminal would run it (its own process group), in a
// folder of the test's choosing, so that tests can stop it, kill it, and look at what it and
// its ffmpeg leave behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vishost::test {

struct Launch {
    std::vector<std::string> args; // after the program's name
    std::string folder;            // the working folder
    std::string tmpdir;            // TMPDIR for the run
    int stdoutFd = -1;             // standard output: -1 is /dev/null
};

class ExportProcess {
  public:
    explicit ExportProcess(const Launch& launch);
    ~ExportProcess(); // kills the job if it still runs
    ExportProcess(const ExportProcess&) = delete;
    ExportProcess& operator=(const ExportProcess&) = delete;

    pid_t pid() const { return host; }
    // Sends `signal` to the job's process group, as a terminal's Ctrl-C does.
    void signalGroup(int signal);
    // Waits until the host has ended: its exit code, 128 + the signal that killed it, or -1
    // when `limit` passed first (the job is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::minutes(2));
    // What the host wrote to standard error.
    std::string err() const;

  private:
    pid_t host = -1;
    bool ended = false;
    std::string errPath;
};

// Processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

// The size of the largest file below `folder` that `pid` holds open, named or not (an unnamed
// temporary shows as "folder/#123 (deleted)"); 0 when there is none.
std::uintmax_t bytesHeldBelow(pid_t pid, const std::string& folder);

// Makes this process the reaper of orphans, so that a killed host's children come here and a
// test can see them end.
void adoptOrphans();

// Reaps `pid` if it is an orphan that came here, and says whether anything of its process
// group is still alive after `limit`.
bool groupOutlives(pid_t pid, std::chrono::milliseconds limit);

// Runs a shell command; its exit code.
int shell(const std::string& command);

} // namespace vishost::test
