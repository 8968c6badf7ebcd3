/*
 * Starts the program under test in a forked child that leads its own process group, polls for its
 * end, and keeps its standard error in a temporary file that can be read at any time. The
 * constructor forks, wait() reaps the child and records that, and the destructor kills and reaps a
 * child that wait() has not. The free functions watch processes from outside, through /proc,
 * signals and waitpid. groupOutlives() can reap only children of this process, so adoptOrphans()
 * has to run before a host is killed.
 */
#include "export_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vishost::test {

namespace fs = std::filesystem;

ExportProcess::ExportProcess(const Launch& launch) {
    // Together with the process id this keeps the error files apart, within one test program and
    // between several running at once.
    static int counter = 0;
    errPath = (fs::temp_directory_path() /
               ("vishost-export-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
                  .string();
    std::vector<std::string> args = launch.args;
    args.insert(args.begin(), VISHOST_PATH);
    // argv points into the strings of args, so args must not change from here until the exec.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Both descriptors close at the exec, but the copies that dup2 makes lose that flag, so the
    // host inherits them just as 0, 1 and 2.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    host = fork();
    if (host == 0) {
        setpgid(0, 0);
        if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) _exit(126);
        if (!launch.tmpdir.empty()) setenv("TMPDIR", launch.tmpdir.c_str(), 1);
        dup2(none, 0);
        dup2(launch.stdoutFd >= 0 ? launch.stdoutFd : none, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first and an early
    // signalGroup() finds it.
    setpgid(host, host);
    close(err);
    close(none);
}

ExportProcess::~ExportProcess() {
    // Once wait() has reaped the host its number may belong to another process, so it must not be
    // signalled again.
    if (!ended && host > 0) {
        kill(-host, SIGKILL);
        waitpid(host, nullptr, 0);
    }
    fs::remove(errPath);
}

void ExportProcess::signalGroup(int signal) {
    kill(-host, signal);
}

int ExportProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(host, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-host, SIGKILL);
            waitpid(host, nullptr, 0);
            ended = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ended = true;
    // A host that SIGKILL ended gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ExportProcess::err() const {
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid …": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // A process that ended after the listing leaves an empty line and is passed over.
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

std::uintmax_t bytesHeldBelow(pid_t pid, const std::string& folder) {
    std::uintmax_t largest = 0;
    std::error_code error;
    // The links in /proc hold resolved paths, and the closing slash keeps /tmp/a from matching
    // /tmp/ab.
    const std::string prefix = fs::canonical(folder, error).string() + "/";
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind(prefix, 0) != 0) continue;
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            largest = std::max<std::uintmax_t>(largest, static_cast<std::uintmax_t>(info.st_size));
    }
    return largest;
}

void adoptOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool groupOutlives(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        waitpid(pid, nullptr, WNOHANG); // an orphan of the killed host came here
        // Signal 0 only asks whether the group exists. A zombie still counts as a member, hence
        // the reaping first.
        if (kill(-pid, 0) != 0 && errno == ESRCH) return false;
        if (std::chrono::steady_clock::now() > deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vishost::test
