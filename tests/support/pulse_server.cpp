/*
 * Runs a private PulseAudio server as a child process, with its files in one temporary folder. The
 * constructor writes the configuration, spawns the server and asks it for its sinks through pactl
 * until all are listed; a failure is kept as text instead of thrown. Server and clients go through
 * the same spawn, wait and end helpers, which work on process ids. An id of -1 means there is no
 * process, and the server's id is set to that as soon as it has been reaped, so that no later
 * signal can reach a stranger that was given the same number.
 */
#include "pulse_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vishost::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The program's full path from PATH; empty when absent.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    // Empty entries of PATH, which a shell would take as the current folder, are skipped.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

// This process's environment with `overrides` set.
std::vector<std::string> environmentWith(const Environment& overrides, bool inherit) {
    std::vector<std::string> result;
    if (inherit)
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            // The "=" and the search at position 0 make this compare the whole name: an override
            // of HOME replaces "HOME=/root" but leaves "HOMEPAGE=x" alone.
            for (const auto& [key, value] : overrides)
                replaced = replaced || text.rfind(key + "=", 0) == 0;
            if (!replaced) result.push_back(text);
        }
    // The inherited entries of the same names were left out above, so a name does not appear twice
    // with two values.
    for (const auto& [key, value] : overrides) result.push_back(key + "=" + value);
    return result;
}

// Starts `argv` with `environment`, standard output to `outFd` (or /dev/null) and standard
// error to `errPath`; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int outFd, const std::string& errPath) {
    // The pointers borrow the strings of argv and environment, which outlive the call below. Both
    // lists must end in a null pointer, and argv must hold at least the program.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 gives the child a descriptor 1 without the close-on-exec flag, so the output stays open
    // in the program while the original pipe ends close.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_APPEND lets clients that run at the same time share one log without writing over each
    // other.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    pid_t pid = -1;
    // posix_spawnp returns an error number, not -1 with errno, so anything but zero is a failure.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for `pid` to end, at most `limit`, on its pidfd (no polling loop): its wait status,
// or -1 when it still runs.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd becomes readable when its process ends. Where the kernel gives none, there is no
    // wait: the waitpid below looks once with WNOHANG.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        const auto end = Clock::now() + limit;
        int ready = 0;
        do {
            // The time left is worked out anew after each interrupting signal, so signals do not
            // lengthen the wait. It is held at zero or more because poll takes a negative time as
            // "for ever".
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            ready = poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        close(fd);
        if (ready == 0) return -1;
    }
    int status = 0;
    // Once the pidfd has reported the end, waitpid only collects the status and the zombie goes.
    // This works for children of this process alone. A real status is not negative, so -1 is free
    // to mean "still running".
    return waitpid(pid, &status, fd >= 0 ? 0 : WNOHANG) == pid ? status : -1;
}

// Ends `pid`: SIGTERM, then SIGKILL if it has not ended within a second.
void end(pid_t pid) {
    // kill() with 0 would signal this process's own group, and with -1 every process it may
    // signal. SIGCONT goes first because a process stopped by freeze() would leave SIGTERM pending
    // until it continues.
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    if (waitFor(pid, std::chrono::seconds(1)) != -1) return;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught; this wait is there to reap the process.
    waitFor(pid, std::chrono::seconds(5));
}

void writeText(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the server is started.
    std::ofstream(path) << text;
}

} // namespace

PulseServer::PulseServer(const std::vector<Sink>& sinks) {
    const std::string program = findProgram("pulseaudio");
    if (program.empty()) {
        why = "pulseaudio is not installed";
        return;
    }
    char pattern[] = "/tmp/vis-pulse-XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "no temporary folder for the server";
        return;
    }
    // From here on the destructor has a folder to remove, also when a later step fails.
    root = pattern;
    // A Unix socket's path is limited to about 100 bytes; this one has 28.
    socket = root + "/native";
    fs::create_directories(root + "/runtime");
    fs::create_directories(root + "/state");
    // No realtime or high priority (both would ask RealtimeKit over D-Bus), no shared memory
    // segments in /dev/shm, float mixing so that captured samples are the played ones exactly.
    writeText(root + "/daemon.conf", "realtime-scheduling = no\nhigh-priority = no\n"
                                     "enable-shm = no\ndefault-sample-format = float32le\n"
                                     "flat-volumes = no\n");
    writeText(root + "/client.conf", "autospawn = no\nenable-shm = no\n");

    std::vector<std::string> argv = {program,
                                     "-n", // no default.pa: only the modules below
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--system=no",
                                     "--log-target=file:" + root + "/log",
                                     "-L",
                                     "module-native-protocol-unix socket=" + socket +
                                         " auth-anonymous=1 auth-cookie-enabled=0"};
    // One null sink for each entry, in the given order. The name goes into the module's arguments
    // without quotes, so it must not hold spaces.
    for (const Sink& sink : sinks) {
        argv.push_back("-L");
        argv.push_back(
            "module-null-sink sink_name=" + sink.name + " rate=" + std::to_string(sink.rate) +
            " format=float32le channels=2 sink_properties=device.description=" + sink.name);
    }
    // Its own home, runtime and state folders, its own configuration (PULSE_CONFIG replaces
    // both the system's and the user's daemon.conf), and a bus address that fails at once
    // instead of D-Bus autolaunching a daemon.
    const Environment environment = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", root},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
        {"XDG_CONFIG_HOME", root + "/config"},
        {"PULSE_RUNTIME_PATH", root + "/runtime"},
        {"PULSE_STATE_PATH", root + "/state"},
        {"PULSE_CONFIG", root + "/daemon.conf"},
        {"PULSE_CLIENTCONFIG", root + "/client.conf"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus"},
    };
    // Nothing is inherited: a variable such as PULSE_SERVER in the caller's environment does not
    // reach the server.
    server = spawn(argv, environmentWith(environment, false), -1, root + "/stderr");
    if (server < 0) {
        why = "pulseaudio did not start";
        return;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // Checks first whether the server has died, which ends the wait at once with its log
        // instead of after 10 s. This waitpid also reaps it, hence the -1.
        if (waitpid(server, &status, WNOHANG) == server) {
            server = -1;
            why = "pulseaudio ended at start: " + log();
            return;
        }
        std::string listed;
        // pactl fails while the socket does not exist or does not answer yet; that only means
        // another try.
        if (runClient({"pactl", "list", "short", "sinks"}, &listed) == 0) {
            bool all = true;
            for (const Sink& sink : sinks) all = all && listed.find(sink.name) != std::string::npos;
            if (all) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server may still be running here; the destructor ends it.
    why = "pulseaudio did not answer within 10 s: " + log();
}

PulseServer::~PulseServer() {
    // The processes end before the folder goes, since they keep their logs and the socket in it.
    for (const pid_t client : clients) end(client);
    end(server);
    if (!root.empty()) {
        // With an error_code remove_all reports a failure instead of throwing, which would end the
        // program in a destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
}

std::vector<std::pair<std::string, std::string>> PulseServer::clientEnvironment() const {
    // The server accepts clients without a cookie; the path only keeps them to this folder.
    return {{"PULSE_SERVER", "unix:" + socket},
            {"PULSE_CLIENTCONFIG", root + "/client.conf"},
            {"PULSE_COOKIE", root + "/cookie"}};
}

void PulseServer::exportClientEnvironment() const {
    // The 1 replaces values that are already set. They stay set after this server has gone.
    for (const auto& [key, value] : clientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
}

int PulseServer::runClient(const std::vector<std::string>& argv, std::string* out) const {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the child from holding extra copies of the pipe. A spare write end would
    // hold back the end of file that the read loop waits for.
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, environmentWith(clientEnvironment(), true), out ? fds[1] : -1,
                            root + "/clients.log");
    if (out) {
        // This process must give up its own write end for the same reason.
        close(fds[1]);
        out->clear();
        char bytes[4096];
        pollfd entry{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // The output is read before the wait for the exit: a client that fills the pipe blocks
        // until someone reads, and would never end.
        while (pid > 0 && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = read(fds[0], bytes, sizeof bytes);
            if (got <= 0) break;
            out->append(bytes, static_cast<std::size_t>(got));
        }
        close(fds[0]);
    }
    // Tested only here, so that both pipe ends are closed after a failed start as well.
    if (pid < 0) return -1;
    const int status = waitFor(pid, std::chrono::seconds(30));
    if (status == -1) {
        end(pid);
        return -1;
    }
    // A client ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t PulseServer::startClient(const std::vector<std::string>& argv) {
    const pid_t pid =
        spawn(argv, environmentWith(clientEnvironment(), true), -1, root + "/clients.log");
    // A child that has ended keeps its id until it is reaped. Unless the caller reaps it, the
    // destructor therefore still signals the right process.
    if (pid > 0) clients.push_back(pid);
    return pid;
}

void PulseServer::kill() {
    if (server <= 0) return;
    ::kill(server, SIGKILL);
    // Reaps the server, and the -1 then turns freeze(), thaw() and the destructor's end() into
    // no-ops. The folder and the clients stay until the destructor.
    waitFor(server, std::chrono::seconds(5));
    server = -1;
}

void PulseServer::freeze() {
    // A frozen server need not be thawed before destruction, as end() continues it first.
    if (server > 0) ::kill(server, SIGSTOP);
}

void PulseServer::thaw() {
    if (server > 0) ::kill(server, SIGCONT);
}

std::string PulseServer::log() const {
    // The file named by --log-target; the result is empty while it does not exist.
    std::ifstream in(root + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vishost::test
