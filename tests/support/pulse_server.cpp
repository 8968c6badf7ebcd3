/*
 * Runs a private pulseaudio as a child process, together with the client programs that talk to it.
 * The constructor writes the configuration into a fresh folder, starts the server on a socket
 * there and asks it through pactl until the wanted sinks are listed; a start that fails leaves its
 * reason in `why`. Clients share clientLaunch() and clientEnvironment(): runClient() waits for
 * one, startClient() keeps one in `clients` for the destructor to end before the server.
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
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files.h"
#include "temporary_folder.h"

namespace vishost::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The program's full path from PATH; empty when absent.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    // The first folder that holds an executable of that name wins, and empty entries are passed
    // over: "/usr/bin::/bin" is searched as /usr/bin, then /bin.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

// A client program with the server's client environment on top of the test's, its standard
// error appended to `errPath`.
vis::test::ProgramLaunch clientLaunch(const std::vector<std::string>& argv,
                                      const Environment& environment, const std::string& errPath) {
    vis::test::ProgramLaunch launch;
    launch.program = argv.at(0);
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.grouping = vis::test::ProcessGrouping::inherited;
    launch.environment = environment;
    launch.stderrPath = errPath;
    launch.appendStderr = true;
    return launch;
}

// Ends `process`: SIGTERM (going on if it was stopped), then SIGKILL if it has not ended
// within a second.
void end(vis::test::ProgramProcess& process) {
    // A stopped process keeps SIGTERM pending, so after freeze() it would use up the whole second
    // and be killed; SIGCONT first lets it shut down by itself.
    process.signal(SIGCONT);
    process.signal(SIGTERM);
    process.wait(std::chrono::seconds(1));
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

} // namespace

PulseServer::PulseServer(const std::vector<Sink>& sinks) {
    const std::string program = findProgram("pulseaudio");
    // Checked before the folder is made: `root` stays empty, which tells the destructor that there
    // is nothing to remove.
    if (program.empty()) {
        why = "pulseaudio is not installed";
        return;
    }
    // Brief: the server's socket is inside.
    root = vis::test::freshFolder("vis-pulse", vis::test::FolderNaming::brief);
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
    // The name goes unquoted among the module's space-separated arguments, so it must hold no
    // space. {"vis_null", 48000} becomes sink_name=vis_null rate=48000.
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
    vis::test::ProgramLaunch launch = clientLaunch(argv, environment, root + "/stderr");
    launch.cleanEnvironment = true;
    server.emplace(launch);
    if (server->pid() < 0) {
        server.reset();
        why = "pulseaudio did not start";
        return;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // Looked at first in each round, so that a server that died is reported with its log
        // without waiting for the deadline.
        if (server->poll()) {
            server.reset();
            why = "pulseaudio ended at start: " + log();
            return;
        }
        std::string listed;
        if (runClient({"pactl", "list", "short", "sinks"}, &listed) == 0) {
            // An exit code of 0 is not enough: each name must be in the listing. With only the
            // first of two sinks listed, `all` ends false and the next try comes 20 ms later; with
            // no sinks, an answer is enough.
            bool all = true;
            for (const Sink& sink : sinks) all = all && listed.find(sink.name) != std::string::npos;
            if (all) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "pulseaudio did not answer within 10 s: " + log();
}

PulseServer::~PulseServer() {
    for (auto& client : clients) end(*client);
    clients.clear();
    if (server) end(*server);
    server.reset();
    if (!root.empty()) {
        // The error code keeps a failed removal from throwing out of the destructor, which would
        // end the test program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
}

std::vector<std::pair<std::string, std::string>> PulseServer::clientEnvironment() const {
    return {{"PULSE_SERVER", "unix:" + socket},
            {"PULSE_CLIENTCONFIG", root + "/client.conf"},
            {"PULSE_COOKIE", root + "/cookie"}};
}

// Existing values are overwritten and stay changed after this object is gone. setenv() must not
// run while another thread reads the environment, so call this before such threads start.
void PulseServer::exportClientEnvironment() const {
    for (const auto& [key, value] : clientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
}

int PulseServer::runClient(const std::vector<std::string>& argv, std::string* out) const {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of programs started meanwhile by other threads; one
    // holding the write end would delay the end of the output. Without `out`, stdoutFd stays -1
    // and the output goes to /dev/null.
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    vis::test::ProgramLaunch launch =
        clientLaunch(argv, clientEnvironment(), root + "/clients.log");
    launch.stdoutFd = fds[1];
    vis::test::ProgramProcess client(launch);
    if (out) {
        // The test's own copy of the write end must go, or read() would never report the end of
        // the output.
        close(fds[1]);
        out->clear();
        char bytes[4096];
        pollfd entry{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (client.pid() > 0 && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = read(fds[0], bytes, sizeof bytes);
            if (got <= 0) break;
            out->append(bytes, static_cast<std::size_t>(got));
        }
        // Closed before the wait, so that a client still writing gets SIGPIPE or an error instead
        // of blocking on a full pipe.
        close(fds[0]);
    }
    if (client.pid() < 0) return -1;
    return client.wait(std::chrono::seconds(30));
}

pid_t PulseServer::startClient(const std::vector<std::string>& argv) {
    // Held by pointer, because a growing vector moves its elements and a ProgramProcess cannot be
    // moved.
    clients.push_back(std::make_unique<vis::test::ProgramProcess>(
        clientLaunch(argv, clientEnvironment(), root + "/clients.log")));
    return clients.back()->pid();
}

// With `server` empty afterwards, freeze(), thaw() and a second kill() do nothing. The folder
// stays, so log() still reads what was written, and `why` is left as it was.
void PulseServer::kill() {
    if (!server) return;
    server->signal(SIGKILL);
    server->wait(std::chrono::seconds(5));
    server.reset();
}

// The socket stays open while the process is stopped, so clients can hang waiting for an answer
// rather than be refused.
void PulseServer::freeze() {
    if (server) server->signal(SIGSTOP);
}

void PulseServer::thaw() {
    if (server) server->signal(SIGCONT);
}

std::string PulseServer::log() const {
    return vis::test::readFile(root + "/log");
}

} // namespace vishost::test
