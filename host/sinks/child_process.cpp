#include "sinks/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.h"

namespace vishost {

namespace {

// Runs in the forked child: async-signal-safe calls only, then exec.
[[noreturn]] void becomeChild(char* const* argv, const std::vector<int>& descriptors, int devNull,
                              pid_t parent) {
    setpgid(0, 0);
    // The kernel kills the child when the host dies, however it dies; a host that died before
    // this line is caught by the parent check.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // Copies above every target first, so that no dup2 overwrites a source still needed.
    const int count = static_cast<int>(descriptors.size());
    int copies[16];
    for (int i = 0; i < count; ++i)
        copies[i] = fcntl(descriptors[i] >= 0 ? descriptors[i] : devNull, F_DUPFD_CLOEXEC, count);
    for (int i = 0; i < count; ++i)
        if (copies[i] < 0 || dup2(copies[i], i) < 0) _exit(127);
    syscall(SYS_close_range, count, ~0U, 0);
    execv(argv[0], argv);
    _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<int>& descriptors) {
    if (argv.empty() || descriptors.size() > 16)
        throw RuntimeFailure("cannot start a program without a name");
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    const pid_t parent = getpid();
    child = fork();
    if (child == 0) becomeChild(pointers.data(), descriptors, devNull.get(), parent);
    if (child < 0) {
        throw RuntimeFailure("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    setpgid(child, child); // also here, so that kill() finds the group however the two race
    exitWatch = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

ChildProcess::~ChildProcess() {
    if (child > 0) kill();
}

void ChildProcess::kill() {
    if (child <= 0) return;
    ::kill(-child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    exitWatch.reset();
}

bool ChildProcess::workedSinceAsked() {
    if (child < 0) return false;
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so the fields
    // are counted after the last ')'. Fields 14 to 17 are the child's processor time and that
    // of the children it reaped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    fields >> state;
    unsigned long long value = 0, ticks = 0;
    for (int field = 4; field <= 17 && fields >> value; ++field)
        if (field >= 14) ticks += value;
    if (!fields || state == 'Z') return false;
    const bool worked = ticks != cpuTicksSeen;
    cpuTicksSeen = ticks;
    return worked;
}

std::optional<int> ChildProcess::wait(StopGrace& grace) {
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: the child stays a zombie, so its group id cannot be reused before the kill.
        const int seen =
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if (seen == 0 && info.si_pid == child) break;
        if (seen < 0 && errno != EINTR) break;
        if (grace.over()) {
            kill();
            return std::nullopt;
        }
        pollfd ended{exitWatch.get(), POLLIN, 0};
        if (exitWatch) {
            pollOrStop(&ended, 1, grace);
        } else {
            // No pidfd (a kernel before 5.3): look again shortly.
            poll(nullptr, 0, grace.stopping() ? std::min(grace.pollTimeout(), 10) : 10);
        }
    }
    ::kill(-child, SIGKILL); // anything the child started and left running
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    exitWatch.reset();
    return status;
}

std::string describeExit(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "finished";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "could not be started";
    if (WIFEXITED(status)) return "failed with exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
}

} // namespace vishost
