// A program started as a test's own child process: the vishost program unless told otherwise,
// with its standard streams, working folder, environment and process group chosen by the test,
// so that tests can signal it, bound their wait for it, and read what it said.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vis::test {

// The vishost program of this build.
std::string vishostPath();

// Where the process stands among the test's: in the test's own process group, in a group of
// its own (as a terminal's job: a signal to the group reaches what it started), or in a
// session of its own (its processes are then told from those of runs on other threads).
enum class ProcessGrouping { inherited, ownGroup, ownSession };

struct ProgramLaunch {
    std::vector<std::string> args{}; // after the program's name
    std::string folder{};            // the working folder; "" keeps the test's
    std::string tmpdir{};            // TMPDIR for the run; "" keeps the test's
    int stdoutFd = -1;               // standard output when >= 0, else stdoutPath
    std::string stdoutPath = "/dev/null";
    bool appendStdout = false; // open stdoutPath as >> does, not as >
    bool keepStdout = false;   // standard output into a file of the process's own, for out()
    int stdinFd = -1;          // standard input when >= 0, else stdinPath
    std::string stdinPath = "/dev/null";
    std::string stderrPath{};      // "" : a file of the process's own, for err()
    bool stderrWithStdout = false; // standard error where standard output goes
    std::vector<std::pair<std::string, std::string>> environment{};
    std::vector<std::string> unset{}; // variables taken out of its environment
    ProcessGrouping grouping = ProcessGrouping::ownGroup;
    bool endsWithTest = false; // SIGTERM when the test dies, so that no server outlives it
    // Done in the child just before the program starts (after its streams are in place); it
    // must allocate nothing, since the test may run other threads.
    std::function<void()> inChild{};
    std::string program = vishostPath(); // a bare name is looked up in PATH
};

// `argv` (a program's path, or a name looked up in PATH, then its arguments) in the test's own
// process group, standard output and error together into `logPath` ("" : nowhere).
ProgramLaunch loggedLaunch(const std::vector<std::string>& argv, const std::string& logPath = "");

class ProgramProcess {
  public:
    explicit ProgramProcess(const ProgramLaunch& launch);
    ~ProgramProcess(); // kills the process (its group when it has one) if it still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return child; }
    // Sends `signal` to the process alone (nothing once it has ended).
    void signal(int signal);
    // Sends `signal` to the process's group, as a terminal's Ctrl-C does.
    void signalGroup(int signal);
    // Whether it has ended, without waiting: its exit code, or 128 + the signal that killed it.
    // `usage` receives what it used when it has ended.
    std::optional<int> poll(rusage* usage = nullptr);
    bool running() { return !poll(); }
    // Waits at most `limit` for it to end: its exit code or 128 + the signal that killed it;
    // nothing when it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // Waits until it has ended: its exit code, 128 + the signal that killed it, or -1 when
    // `limit` passed first (it is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::minutes(2));
    // Whether a signal ended it.
    bool endedBySignal() const { return killedBy != 0; }
    // What it wrote to standard error (a file of its own) and, with keepStdout, to standard
    // output.
    std::string err() const;
    std::string out() const;

  private:
    void kill();

    pid_t child = -1;
    bool ended = false;
    int exitCode = -1;
    int killedBy = 0;
    bool ownGroup = false;
    std::string errPath, outPath; // the files of its own, removed with it
};

// What a run of the vishost program said.
struct HostRun {
    int exitCode = -1; // -1 when a signal ended it or it outlasted the wait
    std::string out;
    std::string err;
};

// Runs `vishost ARGS…` as a user would from a shell and waits for it (ten minutes at most):
// standard input from `stdinPath` (or /dev/null), standard output into `stdoutPath` when
// given (else into HostRun::out).
HostRun runHost(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                const std::string& stdinPath = "");

// Starts `vishost ARGS…` with standard error to /dev/null, sends it SIGINT once `ready()` holds
// (asked every 50 ms, for at most 30 s) and returns its exit code, or -1 when a signal ended
// it instead of a clean shutdown.
int interruptHost(const std::vector<std::string>& args, const std::function<bool()>& ready);

} // namespace vis::test
