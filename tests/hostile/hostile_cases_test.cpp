// The vishost program against hostile input and faults: each row an input or fault, and what
// must come of it (the exit code, the one line it says, the files it leaves, a memory bound),
// checked with the same watch over temporaries, leftover processes and shared memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "hostile_run.h"
#include "process_usage.h"

// Rows name only the fields they need; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vishost::hostile {
namespace {

namespace fs = std::filesystem;

struct HostileCase {
    std::string name;
    // Builds the run in the scene; an empty result skips the row, with `skipReason` said.
    std::function<std::optional<Invocation>(Scene&, std::string& skipReason)> make;
    int exitCode = 0;
    std::string says;                 // a line of standard error holds this ("" : no demand)
    std::vector<std::string> outputs; // exactly these files in out/ afterwards
    long maxRssMiB = 0;               // 0: no bound
    int maxLines = 1;                 // lines on standard error at most
    std::function<void(const Scene&)> verify; // further checks of what the run left
};

std::ostream& operator<<(std::ostream& out, const HostileCase& row) {
    return out << row.name;
}

std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A little-endian 32-bit value at `offset`.
void patch32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// A WAV of recorded music whose data chunk claims `claim` bytes, whatever it holds.
std::string wavClaiming(Scene& scene, const std::string& name, std::uint32_t claim) {
    const std::string made = recordedMusic(scene, name, 1.0, "-bitexact -map_metadata -1");
    if (made.empty()) return "";
    std::string bytes = readFile(made);
    const auto data = bytes.find("data");
    if (data == std::string::npos) return "";
    patch32(bytes, data + 4, claim);
    return writeFile(made, bytes);
}

const std::string orlavo = ORLAVO_PATH;

Invocation exportOf(const std::string& audio, const std::string& out,
                    std::vector<std::string> more = {}) {
    Invocation run;
    run.args = {orlavo, audio, "--out", out};
    run.args.insert(run.args.end(), more.begin(), more.end());
    return run;
}

std::string fakeFfmpeg(Scene& scene, const std::string& body) {
    const std::string path = writeFile(scene.in("ffmpeg"), "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
    return path;
}

#define NEED(condition, reason)                                                                    \
    if (!(condition)) {                                                                            \
        skip = reason;                                                                             \
        return std::nullopt;                                                                       \
    }

const std::vector<HostileCase> inputCases = {
    {"EmptyAudio",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         return exportOf(writeFile(s.in("empty.wav"), ""), s.out("x.rgb"));
     },
     2,
     "empty",
     {},
     0,
     1,
     {}},
    {"HeaderOnlyWav",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = wavClaiming(s, "full.wav", 0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         const std::string bytes = readFile(made);
         return exportOf(writeFile(s.in("header.wav"), bytes.substr(0, bytes.find("data") + 8)),
                         s.out("x.rgb"));
     },
     2,
     "header.wav",
     {},
     0,
     1,
     {}},
    {"OversizedClaim",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = wavClaiming(s, "claim.wav", 0x7FFFFFF0u);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         return exportOf(made, s.out("x.rgb"));
     },
     0,
     "",
     {"x.rgb"},
     200,
     2,
     {}},
    {"EightChannels",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "eight.wav", 1.0, "-ac 8");
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         return exportOf(made, s.out("x.rgb"));
     },
     0,
     "",
     {"x.rgb"},
     0,
     1,
     {}},
    {"Rate384k",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "fast.wav", 1.0, "-ar 384000");
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         return exportOf(made, s.out("x.rgb"));
     },
     0,
     "",
     {"x.rgb"},
     0,
     1,
     {}},
    {"AudioIsAFolder",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         fs::create_directory(s.in("folder.wav"));
         return exportOf(s.in("folder.wav"), s.out("x.rgb"));
     },
     2,
     "folder",
     {},
     0,
     1,
     {}},
    {"AudioIsALinkLoop",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         fs::create_symlink(s.in("b.wav"), s.in("a.wav"));
         fs::create_symlink(s.in("a.wav"), s.in("b.wav"));
         return exportOf(s.in("a.wav"), s.out("x.rgb"));
     },
     2,
     "a.wav",
     {},
     0,
     1,
     {}},
    {"AudioUnreadable",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "secret.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         fs::permissions(made, fs::perms::owner_read | fs::perms::owner_write);
         Invocation run = exportOf(made, s.out("x.rgb"));
         run.asNobody = true;
         return run;
     },
     2,
     "secret.wav",
     {},
     0,
     1,
     {}},
};

const std::vector<HostileCase> outputCases = {
    {"StdoutIsDevFull",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf(made, "-");
         run.stdoutPath = "/dev/full";
         return run;
     },
     1,
     "No space left on device",
     {},
     0,
     1,
     {}},
    {"StdoutClosedAfter1000Bytes",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 2.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf(made, "-");
         run.stdoutLimit = 1000;
         return run;
     },
     1,
     "closed the pipe",
     {},
     0,
     1,
     {}},
    {"ReadOnlyMount",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         const std::string folder = s.out("ro");
         fs::create_directory(folder);
         NEED(mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0,
              "mounting a tmpfs is not permitted here");
         return exportOf(made, folder + "/x.png");
     },
     2,
     "cannot write",
     {"ro"},
     0,
     1,
     {}},
    {"FfmpegFails",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         return exportOf(made, s.out("x.mp4"),
                         {"--ffmpeg", fakeFfmpeg(s, "cat > /dev/null; echo broken >&2; exit 1")});
     },
     1,
     "ffmpeg failed with exit code 1",
     {},
     0,
     4,
     {}},
    {"FfmpegMissing",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         return exportOf(made, s.out("x.mp4"), {"--ffmpeg", s.in("no-such-ffmpeg")});
     },
     2,
     "not installed",
     {},
     0,
     1,
     {}},
};

// A 32-bit float WAV of stereo frames (22,050 Hz) holding `samples` as they are.
std::string floatWav(const std::string& path, const std::vector<float>& samples) {
    std::string bytes = "RIFF....WAVEfmt ";
    const std::uint32_t rate = 22050, dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    bytes += std::string("\x10\0\0\0\x03\0\x02\0", 8);
    bytes += std::string(8, '\0') + std::string("\x08\0\x20\0", 4) + "data" + std::string(4, '\0');
    patch32(bytes, 4, 36 + dataBytes);
    patch32(bytes, 24, rate);
    patch32(bytes, 28, rate * 8);
    patch32(bytes, 40, dataBytes);
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    return writeFile(path, bytes);
}

// Every sample value a float can hold that breaks arithmetic, one after the other.
std::vector<float> extremeSamples() {
    const float values[] = {std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::signaling_NaN(),
                            std::numeric_limits<float>::denorm_min(),
                            1e16f,
                            -1e16f,
                            0.5f};
    std::vector<float> samples(2 * 22050);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = values[(i / 7) % std::size(values)];
    return samples;
}

std::vector<float> randomBytesAsSamples() {
    std::vector<float> samples(2 * 22050);
    std::uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        std::memcpy(&sample, &state, sizeof sample);
    }
    return samples;
}

// The jet plug-in copied into the scene, its settings file a link to a file of the
// unprivileged user, mode 0600.
std::optional<Invocation> settingsThroughALink(Scene& s, std::string& skip) {
    NEED(geteuid() == 0, "needs root to give the target to another user");
    fs::create_directories(s.in("plugin"));
    fs::create_directories(s.in("elsewhere"));
    fs::copy_file(orlavo, s.in("plugin/vis_orlavo.so"));
    const std::string target = writeFile(s.in("elsewhere/theirs.ini"), "[Other]\nkept=1\n");
    NEED(chown(target.c_str(), 65534, 65534) == 0 && chmod(target.c_str(), 0600) == 0,
         "cannot give the file to nobody");
    fs::create_symlink(target, s.in("plugin/plugin.ini"));
    Invocation run;
    run.args = {s.in("plugin/vis_orlavo.so"), "--frames", "2", "--out", s.out("x.rgb")};
    return run;
}

void settingsTargetKeptItsOwnerAndMode(const Scene& s) {
    EXPECT_TRUE(fs::is_symlink(s.in("plugin/plugin.ini")));
    struct stat info {};
    ASSERT_EQ(stat(s.in("elsewhere/theirs.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = readFile(s.in("elsewhere/theirs.ini"));
    EXPECT_NE(text.find("kept=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Screen_x=50"), std::string::npos) << text;
}

Invocation moduleRun(const char* plugin, Scene& s) {
    Invocation run;
    run.args = {plugin, "--frames", "2", "--out", s.out("x.rgb")};
    return run;
}

// A socket where the sound server should be that takes connections and never answers; held
// open by this process until the row's verify closes it.
int silentServer = -1;

std::optional<Invocation> soundServerThatNeverAnswers(Scene& s, std::string& skip) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = s.in("native");
    NEED(path.size() < sizeof address.sun_path, "the scene's path is too long for a socket");
    std::strcpy(address.sun_path, path.c_str());
    silentServer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    NEED(silentServer >= 0 &&
             bind(silentServer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(silentServer, 4) == 0,
         "cannot listen on a local socket");
    Invocation run;
    run.args = {"--list-sources"};
    run.environment = {{"PULSE_SERVER", "unix:" + path}};
    return run;
}

void closeSilentServer(const Scene&) {
    if (silentServer >= 0) close(silentServer);
    silentServer = -1;
}

// An X server's socket that takes connections and never answers, under a display number of
// its own (its lock file keeps parallel X servers off it); held until the row's verify.
struct SilentDisplay {
    int socket = -1;
    std::string lock, path;
} silentDisplay;

void closeSilentDisplay(const Scene&) {
    if (silentDisplay.socket >= 0) close(silentDisplay.socket);
    if (!silentDisplay.path.empty()) unlink(silentDisplay.path.c_str());
    if (!silentDisplay.lock.empty()) unlink(silentDisplay.lock.c_str());
    silentDisplay = {};
}

std::optional<Invocation> displayThatNeverAnswers(Scene& s, std::string& skip) {
    std::string number;
    for (int n = 700; n < 1000 && number.empty(); ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        close(fd);
        silentDisplay.lock = lock;
        number = std::to_string(n);
    }
    NEED(!number.empty(), "no free X display number");
    fs::create_directories("/tmp/.X11-unix");
    silentDisplay.path = "/tmp/.X11-unix/X" + number;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, silentDisplay.path.c_str());
    silentDisplay.socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening =
        silentDisplay.socket >= 0 &&
        bind(silentDisplay.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(silentDisplay.socket, 4) == 0;
    if (!listening) closeSilentDisplay(s);
    NEED(listening, "cannot listen on the X display's socket");
    Invocation run;
    run.args = {orlavo, "--window", "--spectrum-out", s.out("s.raw")};
    run.environment = {{"DISPLAY", ":" + number}, {"WAYLAND_DISPLAY", ""}};
    return run;
}

// Faults of the desktop the live view meets (more, with a real X server, in the host's
// display fault tests).
const std::vector<HostileCase> desktopCases = {
    {.name = "DisplayTakesTheConnectionAndNeverAnswers",
     .make = displayThatNeverAnswers,
     .exitCode = 2,
     .says = "took the connection but did not answer within 5 s",
     .verify = closeSilentDisplay},
};

const std::vector<HostileCase> faultCases = {
    {.name = "SoundServerSocketNeverAnswers",
     .make = soundServerThatNeverAnswers,
     .exitCode = 2,
     .says = "the sound server at unix:",
     .verify = closeSilentServer},
    {.name = "StopWhileTheSoundServerIsSilent",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         std::optional<Invocation> run = soundServerThatNeverAnswers(s, skip);
         if (run) {
             run->signal = SIGTERM;
             run->signalAfterMs = 300;
         }
         return run;
     },
     .exitCode = 143,
     .maxLines = 0,
     .verify = closeSilentServer},
    {.name = "SoundServerIsAPlainFile",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run;
         run.args = {"--list-sources"};
         run.environment = {{"PULSE_SERVER", "unix:" + writeFile(s.in("native"), "not a server")}};
         return run;
     },
     .exitCode = 2,
     .says = "--list-sources: no sound server (PulseAudio or PipeWire) is running at unix:"},
    {.name = "RandomBytesAsFloatSamples",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return exportOf(floatWav(s.in("random.wav"), randomBytesAsSamples()), s.out("x.rgb"));
     },
     .exitCode = 0,
     .outputs = {"x.rgb"},
     .maxLines = 2},
    {.name = "ExtremeFloatSamples",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return exportOf(floatWav(s.in("extreme.wav"), extremeSamples()), s.out("x.rgb"));
     },
     .exitCode = 0,
     .outputs = {"x.rgb"},
     .maxLines = 2},
    {.name = "SettingsFileIsALinkToAnotherUsersFile",
     .make = settingsThroughALink,
     .exitCode = 0,
     .outputs = {"x.rgb"},
     .verify = settingsTargetKeptItsOwnerAndMode},
    {.name = "StopWhileAFifoHasNoWriter",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         const std::string fifo = s.in("silent.fifo");
         if (mkfifo(fifo.c_str(), 0600) != 0) return std::nullopt;
         Invocation run = exportOf(fifo, s.out("x.rgb"));
         run.signal = SIGTERM;
         run.signalAfterMs = 300;
         return run;
     },
     .exitCode = 143,
     .maxLines = 0},
    {.name = "ModuleWithoutInit",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return moduleRun(MISSING_INIT_PATH, s);
     },
     .exitCode = 2,
     .says = "has no init operation"},
    {.name = "ModuleWithoutRender",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return moduleRun(MISSING_RENDER_PATH, s);
     },
     .exitCode = 2,
     .says = "has no render operation"},
    {.name = "ModuleWithoutQuit",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return moduleRun(MISSING_QUIT_PATH, s);
     },
     .exitCode = 2,
     .says = "has no quit operation"},
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsAsItMustAndLeavesNothingBehind) {
    const HostileCase& row = GetParam();
    Scene scene(row.name);
    std::string skip;
    const std::optional<Invocation> run = row.make(scene, skip);
    if (!run) {
        GTEST_SKIP() << skip;
    }
    const Outcome outcome = runHostile(scene, *run);
    // Mounted folders are unmounted before the scene goes.
    for (const auto& name : filesIn(scene.root + "/out")) umount(scene.out(name).c_str());

    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
    if (!row.says.empty()) {
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
    }
    EXPECT_LE(std::count(outcome.err.begin(), outcome.err.end(), '\n'), row.maxLines)
        << outcome.err;
    EXPECT_EQ(filesIn(scene.root + "/out"), row.outputs);
    EXPECT_TRUE(outcome.temporaries.empty()) << testing::PrintToString(outcome.temporaries);
    EXPECT_TRUE(outcome.orphans.empty()) << testing::PrintToString(outcome.orphans);
    EXPECT_TRUE(outcome.sharedMemory.empty()) << testing::PrintToString(outcome.sharedMemory);
    if (run->signal) {
        // A stop ends a run within a second; the margin keeps a loaded machine from failing it.
        EXPECT_GE(outcome.secondsAfterSignal, 0.0);
        EXPECT_LE(outcome.secondsAfterSignal, 3.0);
        RecordProperty("stop_to_exit_ms", static_cast<int>(outcome.secondsAfterSignal * 1000));
    }
    if (row.verify) row.verify(scene);
    if (row.maxRssMiB > 0 && memoryFiguresMeaningful()) {
        EXPECT_LE(outcome.maxRssKiB / 1024, row.maxRssMiB);
    }
}

std::string rowName(const testing::TestParamInfo<HostileCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, testing::ValuesIn(inputCases), rowName);
INSTANTIATE_TEST_SUITE_P(Outputs, Hostile, testing::ValuesIn(outputCases), rowName);
INSTANTIATE_TEST_SUITE_P(Faults, Hostile, testing::ValuesIn(faultCases), rowName);
INSTANTIATE_TEST_SUITE_P(Desktop, Hostile, testing::ValuesIn(desktopCases), rowName);

// Runs side by side and one after the other: each result whole, nothing left over.
class HostileRepeat : public testing::Test {
  protected:
    void SetUp() override {
        music = recordedMusic(scene, "song.wav", 0.5);
        if (music.empty()) {
            GTEST_SKIP() << "needs ffmpeg and the asc-music package";
        }
    }
    static constexpr std::uintmax_t frameBytes = 335 * 190 * 3;
    Scene scene{"repeat"};
    std::string music;
};

TEST_F(HostileRepeat, EightParallelExportsEachWriteTheirWholeFile) {
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&, i] {
            outcomes[i] = runHostile(
                scene, exportOf(music, scene.out(std::to_string(i) + ".rgb"), {"--frames", "20"}));
        });
    for (auto& run : runs) run.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
        EXPECT_EQ(fs::file_size(scene.out(std::to_string(i) + ".rgb")), 20 * frameBytes);
    }
    EXPECT_TRUE(filesIn(scene.tmp).empty());
}

TEST_F(HostileRepeat, TwoHundredRunsLeaveNoTemporaryProcessOrSharedMemory) {
    for (int i = 0; i < 200; ++i) {
        const Outcome outcome =
            runHostile(scene, exportOf(music, scene.out("x.rgb"), {"--frames", "2"}));
        ASSERT_EQ(outcome.exitCode, 0) << "run " << i << ": " << outcome.err;
        ASSERT_TRUE(outcome.temporaries.empty()) << "run " << i;
        ASSERT_TRUE(outcome.orphans.empty()) << "run " << i;
        ASSERT_TRUE(outcome.sharedMemory.empty()) << "run " << i;
    }
    EXPECT_EQ(filesIn(scene.root + "/out"), std::vector<std::string>{"x.rgb"});
    EXPECT_EQ(fs::file_size(scene.out("x.rgb")), 2 * frameBytes);
}

} // namespace
} // namespace vishost::hostile
