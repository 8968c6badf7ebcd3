/*
 * Starts programs with fork and exec, sends their streams to files or given descriptors, and
 * collects how they ended. The constructor settles the stream paths and launches; poll reaps the
 * child, and both waiting methods are built on it. The ended flag records that the child has been
 * reaped, after which its process id may belong to another process. Output kept in files of the
 * object's own disappears with the object, so the host helpers at the end copy it out first.
 */
#include "program_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files.h"

namespace vis::test {

namespace fs = std::filesystem;

std::string vishostPath() {
#ifdef VIS_TEST_VISHOST_PATH
    return VIS_TEST_VISHOST_PATH;
#else
    return "vishost";
#endif
}

namespace {

// A path of this process's own in the temporary folder, for one stream of one child.
std::string ownStreamPath(const char* stream) {
    // The process id separates test processes running side by side and the counter separates
    // streams within one: process 4242 may use vis-program-4242-0.err and then
    // vis-program-4242-1.out.
    static std::atomic<int> counter = 0;
    return (fs::temp_directory_path() / ("vis-program-" + std::to_string(getpid()) + "-" +
                                         std::to_string(counter++) + "." + stream))
        .string();
}

// The descriptor a child's stream takes: `fd` when given, else `path` opened with `flags`
// (-1 when it cannot be).
int streamFd(int fd, const std::string& path, int flags) {
    return fd >= 0 ? fd : open(path.c_str(), flags, 0666);
}

} // namespace

ProgramLaunch loggedLaunch(const std::vector<std::string>& argv, const std::string& logPath) {
    ProgramLaunch launch;
    // An empty argv throws here, before the iterator arithmetic on the next line could go past the
    // end.
    launch.program = argv.at(0);
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.grouping = ProcessGrouping::inherited;
    if (!logPath.empty()) launch.stdoutPath = logPath;
    launch.stderrWithStdout = true;
    return launch;
}

ProgramProcess::ProgramProcess(const ProgramLaunch& launch)
    : ownGroup(launch.grouping != ProcessGrouping::inherited) {
    // Set only when the caller neither named a file nor joined stderr to stdout. The destructor
    // removes just these own files, never one the caller named.
    errPath = launch.stderrPath.empty() && !launch.stderrWithStdout ? ownStreamPath("err") : "";
    outPath = launch.keepStdout ? ownStreamPath("out") : "";
    const std::string& stderrPath = errPath.empty() ? launch.stderrPath : errPath;
    const std::string& stdoutPath = outPath.empty() ? launch.stdoutPath : outPath;
    const int stdoutFlags =
        O_WRONLY | O_CREAT | (launch.appendStdout && outPath.empty() ? O_APPEND : O_TRUNC);

    std::vector<std::string> args = launch.args;
    args.insert(args.begin(), launch.program);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until
    // execvp.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    child = fork();
    if (child == 0) {
        if (launch.endsWithTest) prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (launch.grouping == ProcessGrouping::ownGroup) setpgid(0, 0);
        if (launch.grouping == ProcessGrouping::ownSession) setsid();
        // The folder changes before the streams are opened, so relative stream paths are resolved
        // inside it. Setup failures exit with 126 and a failed exec with 127, as in a shell; _exit
        // keeps the child from running the parent's exit handlers or flushing its copied buffers.
        if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) _exit(126);
        const int in = streamFd(launch.stdinFd, launch.stdinPath, O_RDONLY);
        const int out = streamFd(launch.stdoutFd, stdoutPath, stdoutFlags);
        // Sharing one descriptor means sharing one file offset, so the two streams follow each
        // other instead of overwriting.
        const int err =
            launch.stderrWithStdout ? out : streamFd(-1, stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Later steps win: an environment entry can replace TMPDIR, and unset can remove either.
        if (!launch.tmpdir.empty()) setenv("TMPDIR", launch.tmpdir.c_str(), 1);
        for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : launch.unset) unsetenv(name.c_str());
        if (launch.inChild) launch.inChild();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Set from both sides, so that a signal to the group right after the start reaches it.
    if (child > 0 && launch.grouping == ProcessGrouping::ownGroup) setpgid(child, child);
}

ProgramProcess::~ProgramProcess() {
    if (!ended && child > 0) kill();
    std::error_code ignored;
    if (!errPath.empty()) fs::remove(errPath, ignored);
    if (!outPath.empty()) fs::remove(outPath, ignored);
}

// A negative id addresses the whole group, but only the direct child is reaped. No exit code or
// signal is recorded.
void ProgramProcess::kill() {
    if (ended) return;
    ::kill(ownGroup ? -child : child, SIGKILL);
    waitpid(child, nullptr, 0);
    ended = true;
}

void ProgramProcess::signal(int signal) {
    if (!ended) ::kill(child, signal);
}

void ProgramProcess::signalGroup(int signal) {
    ::kill(ownGroup ? -child : child, signal);
}

// Empty while the child runs, -1 when the fork failed. Usage is filled in only by the call that
// reaps the child; later calls return the stored code and leave it untouched.
std::optional<int> ProgramProcess::poll(rusage* usage) {
    if (child <= 0) return -1;
    if (ended) return exitCode;
    int status = 0;
    pid_t done = 0;
    do {
        done = wait4(child, &status, WNOHANG, usage);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    ended = true;
    // The wait itself failed, so there is no status to decode.
    if (done < 0) return exitCode;
    if (WIFSIGNALED(status)) killedBy = WTERMSIG(status);
    // Death by a signal follows the shell's convention: SIGKILL, number 9, gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode;
}

std::optional<int> ProgramProcess::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Polling comes before the deadline check, so even a limit of zero looks at the child
        // once.
        if (const auto code = poll()) return code;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int ProgramProcess::wait(std::chrono::milliseconds limit) {
    // A child that never started also returns here, with -1, so kill is not reached without a
    // process id.
    if (const auto code = waitFor(limit)) return *code;
    kill();
    return -1;
}

std::string ProgramProcess::err() const {
    return errPath.empty() ? "" : readFile(errPath);
}

std::string ProgramProcess::out() const {
    return outPath.empty() ? "" : readFile(outPath);
}

HostRun runHost(const std::vector<std::string>& args, const std::string& stdoutPath,
                const std::string& stdinPath) {
    ProgramLaunch launch{args};
    launch.grouping = ProcessGrouping::inherited;
    if (!stdinPath.empty()) launch.stdinPath = stdinPath;
    if (stdoutPath.empty())
        launch.keepStdout = true;
    else
        launch.stdoutPath = stdoutPath;
    ProgramProcess host(launch);
    HostRun run;
    run.exitCode = host.wait(std::chrono::minutes(10));
    // Replaces the 128-based code, so a crash with 139 becomes -1 and differs from a host that
    // itself exits with 139.
    if (host.endedBySignal()) run.exitCode = -1;
    run.out = host.out();
    run.err = host.err();
    return run;
}

int interruptHost(const std::vector<std::string>& args, const std::function<bool()>& ready) {
    ProgramLaunch launch{args};
    launch.grouping = ProcessGrouping::inherited;
    launch.stderrPath = "/dev/null";
    ProgramProcess host(launch);
    // At most 600 waits of 50 ms, about 30 seconds plus the time spent in ready; the interrupt is
    // then sent even if ready never held.
    for (int wait = 0; wait < 600 && !ready(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.signal(SIGINT);
    const int code = host.wait(std::chrono::minutes(2));
    // A host that handles the interrupt and exits gives its own code; one that the signal ends
    // gives -1, as does a timeout.
    return host.endedBySignal() ? -1 : code;
}

} // namespace vis::test
