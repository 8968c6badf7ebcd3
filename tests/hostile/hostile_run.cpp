#include "hostile_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "program_process.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace vishost::hostile {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t nobodyId = 65534;
// The file that says a run's /dev/shm is the scene's own folder.
constexpr const char* privateMark = ".private-shm";
constexpr const char* privateMarkPath = "/dev/shm/.private-shm";

} // namespace

namespace {

// Processes whose parent is this test and whose session is `session`: with the test a
// subreaper, whatever a run started and left running ends up here, and the run's own session
// tells them from those of runs on other threads.
std::vector<pid_t> leftoversOfSession(pid_t session) {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = readFile(entry.path().string() + "/stat");
        // "pid (comm) state ppid pgrp session …": comm may hold blanks, so read after the
        // last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0, group = 0, sessionOf = 0;
        rest >> state >> parent >> group >> sessionOf;
        if (parent == self && sessionOf == session)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

std::string describe(pid_t pid) {
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return std::to_string(pid) + " " + comm;
}

// Waits a little for the leftovers of the run whose session is `session` to end by themselves
// (a child told to die with its parent takes a moment), reaps them, and names and kills any
// that stay. Only that run's processes are waited for, so runs on other threads keep theirs.
std::vector<std::string> collectOrphans(pid_t session) {
    std::vector<std::string> named;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        std::vector<pid_t> alive;
        for (pid_t pid : leftoversOfSession(session))
            if (waitpid(pid, nullptr, WNOHANG) == 0) alive.push_back(pid);
        if (alive.empty()) return named;
        if (Clock::now() > deadline) {
            for (pid_t pid : alive) {
                named.push_back(describe(pid));
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return named;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the calling (child) process a /dev/shm of its own: `folder`, bound over it in a mount
// namespace of its own, so that what the run leaves there is told from other processes'
// entries. Marks the folder when it worked; without the privilege it does nothing.
// Allocates nothing: it runs between fork and exec.
void bindPrivateSharedMemory(const char* folder) {
    if (unshare(CLONE_NEWNS) != 0) return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (mount(folder, "/dev/shm", nullptr, MS_BIND, nullptr) != 0) return;
    close(open(privateMarkPath, O_WRONLY | O_CREAT, 0644));
}

} // namespace

Scene::Scene(const std::string& name) {
    // Brief: rows bind sound-server sockets inside the scene.
    root = vis::test::freshFolder("vishost-hostile-" + name, vis::test::FolderNaming::brief);
    for (const char* sub : {"in", "out", "tmp"}) fs::create_directories(root + "/" + sub);
    tmp = root + "/tmp";
    // Runs as the unprivileged user must be able to write their outputs and temporaries.
    for (const char* sub : {"", "/in", "/out", "/tmp"}) fs::permissions(root + sub, fs::perms::all);
}

Scene::~Scene() {
    // Without the error_code a failed removal would throw out of the destructor and end the test
    // program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string recordedMusic(const Scene& scene, const std::string& name, double seconds,
                          const std::string& ffmpegOutputOptions) {
    const std::string track = vis::test::recordedTrack("time_to_strike");
    if (!fs::exists(track)) return "";
    const std::string path = scene.in(name);
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -ss 30 -t " +
                                std::to_string(seconds) + " -i " + track + " " +
                                ffmpegOutputOptions + " '" + path + "'";
    return vis::test::commandSucceeds(command) ? path : "";
}

Outcome runHostile(const Scene& scene, const Invocation& invocation) {
    static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)subreaper;
    // Where the run's shared memory shows: the scene's own folder when the run could bind it
    // over /dev/shm, else /dev/shm itself, compared before and after (where other processes'
    // entries may show too).
    const std::string shmFolder = scene.root + "/shm";
    fs::create_directories(shmFolder);
    fs::permissions(shmFolder, fs::perms::all | fs::perms::sticky_bit);
    const std::vector<std::string> shmBefore = namesIn("/dev/shm");
    const std::vector<std::string> folderBefore = namesIn(shmFolder);
    const std::string errPath = scene.root + "/stderr.txt";
    const std::string outPath =
        invocation.stdoutPath.empty() ? scene.root + "/stdout.bin" : invocation.stdoutPath;

    int stdinPipe[2] = {-1, -1};
    int stdoutPipe[2] = {-1, -1};
    if (invocation.feedStdin && pipe2(stdinPipe, O_CLOEXEC) != 0) return {};
    if (invocation.stdoutLimit && pipe2(stdoutPipe, O_CLOEXEC) != 0) return {};

    vis::test::ProgramLaunch launch{invocation.args};
    launch.grouping = vis::test::ProcessGrouping::ownSession;
    launch.stdinFd = invocation.feedStdin ? stdinPipe[0] : -1;
    launch.stdinPath = invocation.stdinPath;
    launch.stdoutFd = invocation.stdoutLimit ? stdoutPipe[1] : -1;
    launch.stdoutPath = outPath;
    launch.appendStdout = invocation.appendStdout;
    launch.stderrPath = errPath;
    launch.tmpdir = scene.tmp;
    launch.environment = invocation.environment;
    const char* shm = shmFolder.c_str();
    // In the run's own session: its own /dev/shm, then the user, limits and signal
    // dispositions the row asks for.
    launch.inChild = [&invocation, shm] {
        bindPrivateSharedMemory(shm);
        if (invocation.asNobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobodyId) != 0 || setuid(nobodyId) != 0)
                _exit(126);
        }
        if (invocation.openFileLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(invocation.openFileLimit),
                               static_cast<rlim_t>(invocation.openFileLimit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, invocation.hangupIgnored ? SIG_IGN : SIG_DFL);
    };
    vis::test::ProgramProcess run(launch);
    const pid_t child = run.pid();
    if (stdinPipe[0] >= 0) close(stdinPipe[0]);
    if (stdoutPipe[1] >= 0) close(stdoutPipe[1]);

    std::thread feeder, drainer;
    if (invocation.feedStdin)
        feeder = std::thread([&invocation, fd = stdinPipe[1]] {
            signal(SIGPIPE, SIG_IGN);
            while (invocation.feedStdin(fd)) {
            }
            close(fd);
        });
    if (invocation.stdoutLimit)
        drainer = std::thread([limit = *invocation.stdoutLimit, fd = stdoutPipe[0], outPath] {
            std::ofstream kept(outPath, std::ios::binary);
            std::vector<char> buffer(4096);
            std::size_t got = 0;
            while (got < limit) {
                const ssize_t n = read(fd, buffer.data(), std::min(buffer.size(), limit - got));
                if (n <= 0) break;
                kept.write(buffer.data(), n);
                got += static_cast<std::size_t>(n);
            }
            close(fd);
        });

    Outcome outcome;
    const auto start = Clock::now();
    std::optional<Clock::time_point> signalled;
    bool faulted = false;
    rusage usage{};
    std::optional<int> exitCode;
    for (;;) {
        if ((exitCode = run.poll(&usage))) break;
        if (invocation.signal && !signalled) {
            const bool due =
                invocation.signalWhen
                    ? invocation.signalWhen()
                    : Clock::now() - start >= std::chrono::milliseconds(invocation.signalAfterMs);
            if (due) {
                run.signal(invocation.signal);
                signalled = Clock::now();
            }
        }
        if (invocation.fault && !faulted &&
            Clock::now() - start >= std::chrono::milliseconds(invocation.faultAfterMs)) {
            invocation.fault();
            faulted = true;
        }
        // Past two minutes the run is hung: end it so that the test reports it.
        if (Clock::now() - start > std::chrono::minutes(2)) run.signalGroup(SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ended = Clock::now();
    if (feeder.joinable()) feeder.join();
    if (drainer.joinable()) drainer.join();

    outcome.exitCode = *exitCode;
    outcome.err = readFile(errPath);
    outcome.maxRssKiB = usage.ru_maxrss;
    if (signalled)
        outcome.secondsAfterSignal = std::chrono::duration<double>(ended - *signalled).count();
    outcome.orphans = collectOrphans(child);
    outcome.temporaries = namesIn(scene.tmp);
    const std::vector<std::string> folderAfter = namesIn(shmFolder);
    const bool privateShm =
        std::binary_search(folderAfter.begin(), folderAfter.end(), std::string(privateMark));
    const auto& [before, after] = privateShm ? std::pair{folderBefore, folderAfter}
                                             : std::pair{shmBefore, namesIn("/dev/shm")};
    for (const auto& entry : after)
        if (entry != privateMark && !std::binary_search(before.begin(), before.end(), entry))
            outcome.sharedMemory.push_back(entry);
    std::error_code ignored;
    fs::remove(shmFolder + "/" + privateMark, ignored);
    return outcome;
}

} // namespace vishost::hostile
