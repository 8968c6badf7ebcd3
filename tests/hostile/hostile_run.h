// One run of the vishost program under hostile conditions, watched from outside: its exit
// code and what it said, its peak memory, how fast it stopped after a signal, and what it
// left behind (temporaries, child processes, shared-memory entries, output files).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace vishost::hostile {

// A private folder for one run: inputs in `in/`, outputs in `out/`, and `tmp/`, the run's
// TMPDIR, which must be empty afterwards.
struct Scene {
    explicit Scene(const std::string& name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::string in(const std::string& name) const { return root + "/in/" + name; }
    std::string out(const std::string& name) const { return root + "/out/" + name; }
    std::string root;
    std::string tmp;
};

struct Invocation {
    std::vector<std::string> args;
    std::string stdinPath = "/dev/null";
    // Feeds standard input through a pipe on a thread: writes until it returns false or the
    // reader is gone.
    std::function<bool(int fd)> feedStdin;
    std::string stdoutPath;                 // default: a file in the scene
    bool appendStdout = false;              // open stdoutPath as >> does, not as >
    std::optional<std::size_t> stdoutLimit; // read this many bytes of a piped stdout, then close
    std::vector<std::pair<std::string, std::string>> environment;
    bool asNobody = false;      // run as the unprivileged user (when the test runs as root)
    long openFileLimit = 0;     // ulimit -n for the run (soft and hard); 0: as the test has it
    bool hangupIgnored = false; // started as nohup starts it
    // Send `signal` once `signalWhen` is true (polled) or `signalAfterMs` passed.
    int signal = 0;
    int signalAfterMs = 0;
    std::function<bool()> signalWhen;
    // Done to the run's surroundings once `faultAfterMs` passed while it runs (its sound server
    // killed or frozen).
    std::function<void()> fault;
    int faultAfterMs = 0;
};

struct Outcome {
    int exitCode = -1; // 128 + signal when killed by one
    std::string err;
    long maxRssKiB = 0;
    double secondsAfterSignal = -1;        // from the signal to the exit
    std::vector<std::string> temporaries;  // left in the run's TMPDIR
    std::vector<std::string> orphans;      // processes of the run still alive after it ended
    std::vector<std::string> sharedMemory; // new entries of /dev/shm
};

// Runs VISHOST with `invocation` in `scene`. Processes the run leaves behind are reaped or
// killed (and named in the outcome).
Outcome runHostile(const Scene& scene, const Invocation& invocation);

using vis::test::namesIn;
using vis::test::readFile;

// A few seconds of recorded music as a 16-bit WAV in the scene's inputs (made by ffmpeg from a
// track of the asc-music package); empty when the package or ffmpeg is missing.
std::string recordedMusic(const Scene& scene, const std::string& name, double seconds,
                          const std::string& ffmpegOutputOptions = "");

} // namespace vishost::hostile
