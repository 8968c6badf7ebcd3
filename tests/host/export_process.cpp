/*
 * Reads /proc and probes with signals to tell a test what another process started, how much it has
 * written and whether its group has ended. The /proc readings are snapshots: a process or
 * descriptor gone by the time it is read is skipped. adoptOrphans must run before the parent dies,
 * since groupOutlives can reap only children of the calling process.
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
        if (close == std::string::npos) continue;
        // From "42 (a) b) S 7" this keeps " S 7", so ppid becomes 7.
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
    // The closing slash keeps /tmp/out2 from counting as below /tmp/out.
    const std::string prefix = fs::canonical(folder, error).string() + "/";
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind(prefix, 0) != 0) continue;
        struct stat info {};
        // Following the /proc link reaches the open file itself, so an unlinked one still gives
        // its size.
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
        // Unreaped, a dead child would keep its group in existence and the probe below would
        // succeed until the deadline.
        waitpid(pid, nullptr, WNOHANG); // an orphan of the killed host came here
        // Signal 0 only tests for existence; the negative number names a group, so `pid` must be
        // its leader.
        if (kill(-pid, 0) != 0 && errno == ESRCH) return false;
        if (std::chrono::steady_clock::now() > deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace vishost::test
