// The vishost program against hostile input and faults: each row an input or fault, and what
// must come of it (the exit code, the one line it says, the files it leaves, a memory bound),
// checked with the same watch over temporaries, leftover processes and shared memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "hostile_run.h"
#include "process_usage.h"
#include "pulse_server.h"
#include "sanitizer_build.h"
#include "shell_command.h"

// Rows name only the fields they need; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vishost::hostile {
namespace {

namespace fs = std::filesystem;

// One row of the tables below. The Hostile test calls make to build the run in a fresh scene, runs
// it, compares the outcome with the other fields and then calls verify. A row that gives no more
// than name and make demands exit code 0, an empty out/ and at most one line of standard error.
// Keep the order of the fields: inputCases and outputCases fill them by position, and the
// designated initialisers elsewhere must follow the same order.
struct HostileCase {
    // Names the scene as well as the test (through rowName), so it must be letters, digits or
    // underscores as GoogleTest requires, and be unique within its table.
    std::string name;
    // Builds the run in the scene; an empty result skips the row, with `skipReason` said.
    std::function<std::optional<Invocation>(Scene&, std::string& skipReason)> make;
    // A run that ends by a signal gives 128 plus the signal's number: 143 for SIGTERM (15), 130
    // for SIGINT (2), 129 for SIGHUP (1).
    int exitCode = 0;
    // Searched for as a plain substring of the whole of standard error, so a row need give just
    // the part of the message that matters.
    std::string says;                 // a line of standard error holds this ("" : no demand)
    // Compared as an ordered list with what namesIn gives for out/, hidden entries included, so a
    // forgotten staging folder fails the row. Entries inside a subfolder are not looked at; a row
    // that cares about them does so in verify.
    std::vector<std::string> outputs; // exactly these files in out/ afterwards
    // The measured KiB are divided by 1024 in whole numbers before the comparison, so 200 MiB and
    // 1023 KiB still passes a bound of 200.
    long maxRssMiB = 0;               // 0: no bound
    // Counts newline characters. With 0 the run must end without a complete line, which is how the
    // rows stopped while waiting ask for silence.
    int maxLines = 1;                 // lines on standard error at most
    // Also the place where a row lets go of what it holds outside the scene, such as a listening
    // socket or a sound server. It runs after the other expectations even when they failed, but
    // not when make skipped the row.
    std::function<void(const Scene&)> verify; // further checks of what the run left
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const HostileCase& row) {
    return out << row.name;
}

// Replaces what the file held and returns the path, so that a call can stand as an argument of
// exportOf or keep. The stream is a temporary that closes at the end of its statement, so the
// bytes are in the file before the path is handed on.
std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A little-endian 32-bit value at `offset`.
void patch32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    // Lowest byte first: 0x7FFFFFF0 is stored as F0 FF FF 7F. The four bytes are overwritten in
    // place, so the string must already reach offset + 4.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// A WAV of recorded music whose data chunk claims `claim` bytes, whatever it holds.
std::string wavClaiming(Scene& scene, const std::string& name, std::uint32_t claim) {
    // The options drop the metadata, so no tag text comes ahead of the samples for the search for
    // "data" below to hit by mistake.
    const std::string made = recordedMusic(scene, name, 1.0, "-bitexact -map_metadata -1");
    // An empty path means that the music could not be made. Callers turn it into a skipped row
    // with NEED, and the other builders of media here report the same way.
    if (made.empty()) return "";
    std::string bytes = readFile(made);
    const auto data = bytes.find("data");
    if (data == std::string::npos) return "";
    // The chunk's size follows its four-letter id, hence + 4. The samples and the size in the RIFF
    // header stay as they were, so the claim alone disagrees with the file.
    patch32(bytes, data + 4, claim);
    return writeFile(made, bytes);
}

const std::string orlavo = ORLAVO_PATH;

// The arguments come out as plug-in, audio, --out, out, then more. OutputIsTheSecondSong inserts a
// second song at index 2, straight after the first, so that order must hold. An out of "-" means
// standard output.
Invocation exportOf(const std::string& audio, const std::string& out,
                    std::vector<std::string> more = {}) {
    Invocation run;
    run.args = {orlavo, audio, "--out", out};
    run.args.insert(run.args.end(), more.begin(), more.end());
    return run;
}

// Works only inside a function that returns std::optional<Invocation> and has its skip text in
// scope under the name skip. It leaves that function at once, so whatever was acquired before it
// must be released first. The condition is evaluated once and may do real work, such as a mount or
// a bind. Lambdas that use it spell out their return type, since nullopt and an Invocation would
// not deduce to one type.
#define NEED(condition, reason)                                                                    \
    if (!(condition)) {                                                                            \
        skip = reason;                                                                             \
        return std::nullopt;                                                                       \
    }

// Rows filled by position: name, make, exitCode, says, outputs, maxRssMiB, maxLines, verify. Input
// that cannot be read as sound must end with code 2 and leave out/ empty, while sound that is
// merely unusual must still give x.rgb and code 0.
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
         // A claim of 0 makes the header agree with a file that ends right after it, so the row
         // tests a WAV without sound and not one with a false size.
         const std::string made = wavClaiming(s, "full.wav", 0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         const std::string bytes = readFile(made);
         // Keeps everything up to the end of the data chunk's size field: four bytes of id and
         // four of size. With the id at offset 36 the cut leaves a 44-byte header.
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
         // Claims 2,147,483,632 bytes, almost 2 GiB, for one second of music. The run must play
         // what is there, and the 200 MiB bound fails a reader that sets memory aside by the
         // claim.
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
         // create_symlink takes the target first and does not need it to exist, so the first call
         // may point at a link that the second one makes. Then a.wav leads to b.wav and b.wav back
         // to a.wav, and opening either fails.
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
         // Mode 0600 shuts out everyone but the owner and root, so the run also has to give up its
         // own rights (asNobody) for the open to be refused.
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

// Faults of the place the frames go to. Code 1 stands for an output that failed while it was being
// written, code 2 for one that the program refuses because it cannot write there at all.
const std::vector<HostileCase> outputCases = {
    {"StdoutIsDevFull",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf(made, "-");
         // /dev/full opens like any device and then fails each write with ENOSPC, whose system
         // text is what the row looks for. It gives a full disk without filling one.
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
         // A frame at the default size is 335 x 190 x 3 = 190,950 bytes, so the pipe closes inside
         // the first one and the export still has most of its two seconds to write.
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
         // The mount point has to exist before the mount. It stays in out/ afterwards, which is
         // why the row lists "ro" among its outputs, and the test unmounts it before the scene is
         // removed.
         const std::string folder = s.out("ro");
         fs::create_directory(folder);
         // The mount happens inside the condition: where this process may not mount, the row is
         // skipped instead of failing.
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
};

// A 32-bit float WAV of stereo frames (22,050 Hz) holding `samples` as they are.
std::string floatWav(const std::string& path, const std::vector<float>& samples) {
    // Builds a 44-byte header: the RIFF size at 4, the fmt chunk from 12, the rate at 24, bytes a
    // second at 28, frame size and bits at 32, the data id at 36 and its size at 40. The dots and
    // zeros hold places that the patches below fill.
    std::string bytes = "RIFF....WAVEfmt ";
    const std::uint32_t rate = 22050, dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    // A fmt chunk of 16 bytes, format 3 (IEEE float), 2 channels. The explicit length is needed
    // because a string made from the bare literal would end at the first zero byte.
    bytes += std::string("\x10\0\0\0\x03\0\x02\0", 8);
    bytes += std::string(8, '\0') + std::string("\x08\0\x20\0", 4) + "data" + std::string(4, '\0');
    // The RIFF size leaves out its own id and size field: 44 bytes of header less 8 is 36, plus
    // the samples.
    patch32(bytes, 4, 36 + dataBytes);
    patch32(bytes, 24, rate);
    // A frame is two floats, 8 bytes, so this is 22,050 x 8 = 176,400 bytes a second.
    patch32(bytes, 28, rate * 8);
    patch32(bytes, 40, dataBytes);
    // Copies the floats' bytes without any conversion, so NaNs, infinities and denormals reach the
    // file with the bits they have in memory. WAV is little-endian, so this relies on a
    // little-endian host.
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
    // One second of stereo at the 22,050 Hz that floatWav writes in its header.
    std::vector<float> samples(2 * 22050);
    // Each value holds for seven samples and the ten values repeat after 70. Because seven is odd,
    // runs start on the left and the right channel in turn: samples 0 to 6 begin on the left, 7 to
    // 13 on the right.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = values[(i / 7) % std::size(values)];
    return samples;
}

// Takes the 32-bit states of a linear congruential generator as floats, so NaNs, infinities,
// denormals and huge values can all turn up. The seed is fixed, so each run of the test gets the
// same sound and a failure can be repeated.
std::vector<float> randomBytesAsSamples() {
    std::vector<float> samples(2 * 22050);
    std::uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // memcpy reinterprets the bits; a plain assignment would convert the integer to an
        // ordinary number of up to about 4.3 billion instead.
        std::memcpy(&sample, &state, sizeof sample);
    }
    return samples;
}

// The jet plug-in copied into the scene, its settings file a link to a file of the
// unprivileged user, mode 0600.
std::optional<Invocation> settingsThroughALink(Scene& s, std::string& skip) {
    // Only root may give a file to another user. Without that right the row could not tell whether
    // the save kept the owner.
    NEED(geteuid() == 0, "needs root to give the target to another user");
    fs::create_directories(s.in("plugin"));
    fs::create_directories(s.in("elsewhere"));
    // The run uses a copy because the settings file lies beside the plug-in, and here that
    // neighbour must be the link made below.
    fs::copy_file(orlavo, s.in("plugin/vis_orlavo.so"));
    const std::string target = writeFile(s.in("elsewhere/theirs.ini"), "[Other]\nkept=1\n");
    NEED(chown(target.c_str(), 65534, 65534) == 0 && chmod(target.c_str(), 0600) == 0,
         "cannot give the file to nobody");
    // Saving has to go through this link and write into the target. A save that renames a new file
    // over the name would replace the link itself, or give the target a new owner and mode; the
    // verify below looks for both.
    fs::create_symlink(target, s.in("plugin/plugin.ini"));
    Invocation run;
    run.args = {s.in("plugin/vis_orlavo.so"), "--frames", "2", "--out", s.out("x.rgb")};
    return run;
}

// Passes only if the settings were saved and the link, its target's owner, group and mode, and the
// foreign section in it all came through.
void settingsTargetKeptItsOwnerAndMode(const Scene& s) {
    EXPECT_TRUE(fs::is_symlink(s.in("plugin/plugin.ini")));
    struct stat info {};
    ASSERT_EQ(stat(s.in("elsewhere/theirs.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // The mask removes the file type from st_mode and leaves the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = readFile(s.in("elsewhere/theirs.ini"));
    EXPECT_NE(text.find("kept=1"), std::string::npos) << text;
    // Shows that the plug-in did write its settings. Without this check a run that saved nothing
    // would pass the checks above.
    EXPECT_NE(text.find("Screen_x=50"), std::string::npos) << text;
}

// The output path must stay the last argument, since NameTooLongForTheFolder replaces args.back().
// The plug-in may be a path or a bare name that the program looks up, as RelativePluginPath does.
Invocation moduleRun(const char* plugin, Scene& s) {
    Invocation run;
    run.args = {plugin, "--frames", "2", "--out", s.out("x.rgb")};
    return run;
}

// A socket where the sound server should be that takes connections and never answers; held
// open by this process until the row's verify closes it.
int silentServer = -1;

// Listens on a socket in the scene and never calls accept. The kernel completes a connection from
// the backlog on its own, so the client's connect succeeds and its wait for a reply goes
// unanswered. The descriptor has to stay open during the run, since closing it would have new
// connections refused.
std::optional<Invocation> soundServerThatNeverAnswers(Scene& s, std::string& skip) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = s.in("native");
    // The strict comparison leaves room for the terminating zero that strcpy writes after the
    // path.
    NEED(path.size() < sizeof address.sun_path, "the scene's path is too long for a socket");
    std::strcpy(address.sun_path, path.c_str());
    // SOCK_CLOEXEC keeps the descriptor out of the program under test, so that this process is the
    // only one holding the socket.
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

// Resets the descriptor to -1, so that another call does nothing and cannot close an unrelated
// file that was given the same number.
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

// Each step checks for itself, so a half-built display can be cleaned up too. The lock goes last:
// while it exists no X server takes the number, so none can meet our socket file there.
void closeSilentDisplay(const Scene&) {
    if (silentDisplay.socket >= 0) close(silentDisplay.socket);
    if (!silentDisplay.path.empty()) unlink(silentDisplay.path.c_str());
    if (!silentDisplay.lock.empty()) unlink(silentDisplay.lock.c_str());
    silentDisplay = {};
}

std::optional<Invocation> displayThatNeverAnswers(Scene& s, std::string& skip) {
    std::string number;
    // Tries display numbers 700 to 999 and stops at the first whose lock file it can create.
    for (int n = 700; n < 1000 && number.empty(); ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // O_EXCL makes the check and the claim one step: the open fails if the file exists, so two
        // processes cannot both take the same number.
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
    // The path is short by construction ("/tmp/.X11-unix/X700" is 19 characters), so it needs no
    // length check like the one for the scene's socket.
    std::strcpy(address.sun_path, silentDisplay.path.c_str());
    silentDisplay.socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening =
        silentDisplay.socket >= 0 &&
        bind(silentDisplay.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(silentDisplay.socket, 4) == 0;
    // A skipped row does not reach its verify, so the lock and the socket have to be cleared here,
    // before NEED returns.
    if (!listening) closeSilentDisplay(s);
    NEED(listening, "cannot listen on the X display's socket");
    Invocation run;
    run.args = {orlavo, "--window", "--spectrum-out", s.out("s.raw")};
    run.environment = {{"DISPLAY", ":" + number}, {"WAYLAND_DISPLAY", ""}};
    return run;
}

// Faults of the display the live view meets (more, with a real X server, in the host's
// display fault tests).
const std::vector<HostileCase> displayCases = {
    {.name = "DisplayTakesTheConnectionAndNeverAnswers",
     .make = displayThatNeverAnswers,
     .exitCode = 2,
     .says = "took the connection but did not answer within 5 s",
     .verify = closeSilentDisplay},
};

// Rows without says make no demand on the text. Together with maxLines 0 that means a stop during
// a wait must end the program with nothing printed.
const std::vector<HostileCase> faultCases = {
    {.name = "SoundServerSocketNeverAnswers",
     .make = soundServerThatNeverAnswers,
     .exitCode = 2,
     .says = "the sound server at unix:",
     .verify = closeSilentServer},
    {.name = "StopWhileTheSoundServerIsSilent",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         std::optional<Invocation> run = soundServerThatNeverAnswers(s, skip);
         // The builder may have skipped the row, in which case there is no run to set a signal on
         // and the empty result is passed on with its reason.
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
         // A regular file stands at the socket's path, so connecting fails at once. This is the
         // counterpart of the silent server: the program must say that no server is there and not
         // wait for one.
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
         // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does
         // here. The signal after 300 ms therefore finds the program waiting inside the open or
         // the first read.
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
         // moduleRun asks for x.rgb, yet the row lists no outputs: a module that lacks one of its
         // operations must be refused before an output file appears. The next two rows do the same
         // for render and quit.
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

// Recorded music as a 16-bit WAV of `channels` channels, the left side in the even ones and
// the right in the odd ones. ffmpeg writes no more than 64 channels, so the header is ours.
std::string manyChannelWav(Scene& scene, const std::string& name, int channels) {
    // Raw samples have no header to parse: each frame is 4 bytes, a 16-bit left sample and then a
    // 16-bit right one. They carry no rate either, so the header below states 44,100 itself.
    const std::string raw = recordedMusic(scene, name + ".raw", 1.0, "-f s16le -ac 2");
    if (raw.empty()) return "";
    const std::string pcm = readFile(raw);
    const std::size_t frames = pcm.size() / 4;
    // Two bytes a channel: 130 bytes a frame for 65 channels, 510 for 255.
    const auto frameBytes = static_cast<std::uint32_t>(2 * channels);
    const auto dataBytes = static_cast<std::uint32_t>(frames) * frameBytes;
    std::string bytes = "RIFF....WAVEfmt " + std::string(20, '\0') + "data....";
    patch32(bytes, 4, 36 + dataBytes);
    patch32(bytes, 16, 16);
    // Two 16-bit fields in one patch: format 1 in the low half and the channel count in the high
    // half. For 65 channels the value is 0x00410001.
    patch32(bytes, 20, 1 | static_cast<std::uint32_t>(channels) << 16); // PCM
    patch32(bytes, 24, 44100);
    patch32(bytes, 28, 44100 * frameBytes);
    // The same packing with the frame size low and 16 bits a sample high: 65 channels give
    // 0x00100082.
    patch32(bytes, 32, frameBytes | 16 << 16);
    patch32(bytes, 40, dataBytes);
    // A second at 255 channels is about 22 MB, put together two bytes at a time; reserving it
    // first avoids repeated copies as the string grows.
    bytes.reserve(bytes.size() + dataBytes);
    // Frame i starts at byte 4i, and odd channels take the sample 2 bytes further on. Channel 3 of
    // frame 10 copies bytes 42 and 43, the right side.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) bytes.append(pcm, i * 4 + (c % 2) * 2, 2);
    return writeFile(scene.in(name), bytes);
}

std::optional<Invocation> exportOfChannels(Scene& s, std::string& skip, int channels) {
    const std::string made = manyChannelWav(s, "many.wav", channels);
    NEED(!made.empty(), "needs ffmpeg and the asc-music package");
    return exportOf(made, s.out("x.rgb"));
}

// Recorded music as AAC in a Matroska file beside `copies` copies of one H.264 stream of
// half a second at `size` (ffmpeg encodes it once and muxes the copies).
std::string musicAmongVideoStreams(Scene& scene, const std::string& name, int copies,
                                   const std::string& size) {
    // Makes the music and one short video (10 frames a second for 0.5 s, so five frames), then
    // muxes both without encoding again. The names stand in single quotes on the shell's command
    // line, so they may not contain one.
    const std::string music = recordedMusic(scene, "music.m4a", 2.0, "-c:a aac");
    const std::string video = scene.in("video.mkv");
    if (music.empty() || !vis::test::commandSucceeds(
                             "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=" + size +
                             ":r=10:d=0.5 -c:v libx264 -threads 1 '" + video + "'"))
        return "";
    std::string maps;
    // Each repeated -map adds one more output stream from the same input. The sound is mapped
    // after them, so it is the last stream in the file and a reader has to get past the copies to
    // find it.
    for (int i = 0; i < copies; ++i) maps += " -map 0:v";
    const std::string path = scene.in(name);
    return vis::test::commandSucceeds("ffmpeg -nostdin -v error -y -i '" + video + "' -i '" +
                                      music + "'" + maps + " -map 1:a -c copy '" + path + "'")
               ? path
               : "";
}

std::optional<Invocation> exportAmongVideoStreams(Scene& s, std::string& skip, int copies,
                                                  const std::string& size) {
    const std::string made = musicAmongVideoStreams(s, "many.mkv", copies, size);
    NEED(!made.empty(), "needs ffmpeg with libx264 and the asc-music package");
    return exportOf(made, s.out("x.rgb"), {"--frames", "20"});
}

// The Ogg pages of `bytes`, each whole.
std::vector<std::string> oggPages(const std::string& bytes) {
    // Walks from page to page by the lengths in the headers. It stops at the first place that does
    // not start with "OggS" or has fewer than 27 bytes left, so input that is not Ogg gives an
    // empty list.
    std::vector<std::string> pages;
    for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        // Byte 26 counts the entries of the table that follows the 27-byte header, and each entry
        // is the length of a piece of the body. One entry of 19 makes a page of 27 + 1 + 19 = 47
        // bytes. The casts matter because a signed char would turn lengths above 127 negative.
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        pages.push_back(bytes.substr(at, size));
        at += size;
    }
    return pages;
}

// `page` as the page of the logical stream `serial`, its checksum made anew.
std::string oggPageOfStream(std::string page, std::uint32_t serial) {
    // The stream's serial number is at offset 14 and the checksum at 22. The checksum covers the
    // whole page with its own field taken as zero, so the serial must be set and the field cleared
    // before the loop runs.
    patch32(page, 14, serial);
    patch32(page, 22, 0);
    // Ogg's CRC-32 takes the highest bit first, with polynomial 0x04C11DB7, a start of zero and no
    // final inversion. The reflected CRC-32 of zlib gives other values, and a demuxer that checks
    // them would drop the pages.
    std::uint32_t crc = 0;
    for (const char byte : page) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    patch32(page, 22, crc);
    return page;
}

// Recorded music as Opus in Ogg, announced after the first pages of `extra` more streams.
std::string oggOfManyStreams(Scene& scene, int extra) {
    const std::string music = recordedMusic(scene, "music.ogg", 1.0, "-c:a libopus");
    if (music.empty()) return "";
    const std::string bytes = readFile(music);
    const std::vector<std::string> pages = oggPages(bytes);
    if (pages.empty()) return "";
    std::string many;
    // The first page of an Ogg stream announces it, and such pages must come before any stream's
    // data; that is why the copies go ahead of the music. The different serials, from 1000 up,
    // make each copy a stream of its own.
    for (int i = 0; i < extra; ++i) many += oggPageOfStream(pages.front(), 1000 + i);
    return writeFile(scene.in("many.ogg"), many + bytes);
}

// Media the decoder and the encoder meet: rates, channels and streams beyond the usual.
const std::vector<HostileCase> mediaCases = {
    // Beyond the 64 channels swresample mixes.
    {.name = "SixtyFiveChannels",
     .make = [](Scene& s, std::string& skip) { return exportOfChannels(s, skip, 65); },
     .outputs = {"x.rgb"}},
    {.name = "TwoHundredFiftyFiveChannels",
     .make = [](Scene& s, std::string& skip) { return exportOfChannels(s, skip, 255); },
     .outputs = {"x.rgb"}},
    // Only the sound is probed and decoded: memory as for a plain file (about 50 MiB here;
    // probing every stream took 1.5 GB and 560 MB).
    {.name = "NineHundredNinetyTinyVideoStreams",
     .make = [](Scene& s,
                std::string& skip) { return exportAmongVideoStreams(s, skip, 990, "16x16"); },
     .outputs = {"x.rgb"},
     .maxRssMiB = 150},
    {.name = "HundredVideoStreamsOf720p",
     .make = [](Scene& s,
                std::string& skip) { return exportAmongVideoStreams(s, skip, 100, "1280x720"); },
     .outputs = {"x.rgb"},
     .maxRssMiB = 150},
    {.name = "MoreStreamsThanFfmpegOpens",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         // 1000 announced streams and the music itself make 1001, one more than the limit named in
         // the message. The Matroska row with 990 videos and one sound stays below it.
         const std::string made = oggOfManyStreams(s, 1000);
         NEED(!made.empty(), "needs ffmpeg with libopus and the asc-music package");
         return exportOf(made, s.out("x.rgb"));
     },
     .exitCode = 2,
     .says = "many.ogg: it holds more than 1000 streams, more than FFmpeg opens"},
    {.name = "GifAbove50Fps",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         // A GIF counts its delays in hundredths of a second: 50 frames a second is a delay of 2,
         // while 60 would need 1.67, which it cannot store.
         Invocation run;
         run.args = {orlavo, "--fps", "60", "--frames", "10", "--out", s.out("x.gif")};
         return run;
     },
     .exitCode = 2,
     .says = "x.gif: a GIF shows at most 50 frames a second; use --fps 50 or less"},
};

// Outputs and the folders they go to: what a run may replace, stops from the terminal, names.

// The demo piece exported to `out`.
Invocation demoExport(const std::string& out, std::vector<std::string> more = {}) {
    // No audio is named, so a row gives --frames when it needs the run to end early. Rows that
    // expect a refusal before the first frame can leave it out.
    Invocation run;
    run.args = {orlavo, "--out", out};
    run.args.insert(run.args.end(), more.begin(), more.end());
    return run;
}

// Hidden entries (".vishost-…") in `folder`.
std::vector<std::string> hiddenIn(const std::string& folder) {
    // Serves two purposes: hangupWhileStaging finds the staging folder of a live run with it, and
    // the shared folder row checks which stale entries a run has left.
    std::vector<std::string> hidden;
    for (const auto& name : namesIn(folder))
        if (name.starts_with(".vishost-")) hidden.push_back(name);
    return hidden;
}

// Spectrum frames on standard input, one every 20 ms, for as long as the run reads them.
bool slowSpectra(int fd) {
    // 1152 bytes is one spectrum frame, so each call hands over exactly one. The slow pace leaves
    // time to send a signal while the export is still staging. A failed or short write returns
    // false, which ends the feed.
    static const std::string frame(1152, '\x40');
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// A folder export and kept spectra, stopped by a hangup once frames are being staged.
std::optional<Invocation> hangupWhileStaging(Scene& s, std::string&) {
    // Without --frames the input sets the length, and slowSpectra keeps feeding, so the signal is
    // what ends this run. HangupUnderNohupIsIgnored adds its own frame limit.
    Invocation run;
    run.args = {orlavo,           "--spectrum",     "-", "--out", s.out("frames"),
                "--spectrum-out", s.out("kept.bin")};
    run.feedStdin = slowSpectra;
    run.signal = SIGHUP;
    const std::string out = s.root + "/out";
    // Waits for a state instead of a time: names count from zero, so 000002.png in the hidden
    // folder means that a third frame has been staged. That is what lets the verify demand three
    // frames on any machine. The folder's path is captured by value because the lambda outlives
    // this function.
    run.signalWhen = [out] {
        for (const auto& name : hiddenIn(out))
            if (fs::exists(out + "/" + name + "/000002.png")) return true;
        return false;
    };
    return run;
}

// Checks both outputs after the hangup: the staged frames must have been moved to their final
// folder, and the spectra must stop at a frame boundary.
void framesAndSpectraKept(const Scene& s) {
    EXPECT_GE(namesIn(s.out("frames")).size(), 3u);
    std::error_code error;
    // With an error code a missing file does not throw; the size comes back as 2^64 - 1. That
    // passes the lower bound but leaves 1023 over when divided by 1152, so the last check still
    // fails the row.
    const auto bytes = fs::file_size(s.out("kept.bin"), error);
    EXPECT_GE(bytes, 3u * 1152);
    EXPECT_EQ(bytes % 1152, 0u);
}

// The whole of `path` as it was when the row was made, for its verify to compare.
std::map<std::string, std::string> keptBytes;

// Must be called once the file has its final content and before the run. It returns the path so
// that the call can wrap the one that makes the file.
std::string keep(const std::string& path) {
    keptBytes[path] = readFile(path);
    return path;
}

void keptFilesUnchanged(const Scene&) {
    for (const auto& [path, bytes] : keptBytes) {
        // A file that could not be read when it was kept would have been stored as empty and would
        // then match itself, so an empty record counts as a failure.
        EXPECT_FALSE(bytes.empty()) << path;
        // Compares inside EXPECT_TRUE so that a difference prints the path and not megabytes of
        // binary.
        EXPECT_TRUE(readFile(path) == bytes) << path << " was changed";
    }
    // The map is shared by the rows of this process; a row that follows must not be checked
    // against paths of a scene that is gone.
    keptBytes.clear();
}

// A second of recorded music as an MP4, kept to be compared afterwards.
std::string keptVideo(Scene& s) {
    const std::string made = recordedMusic(s, "v.mp4", 1.0);
    return made.empty() ? made : keep(made);
}

// A shared folder (sticky, writable by all, as /tmp) out/shared, and in/hers, a folder of the
// unprivileged user's holding her file and her folder of frames. `setup` runs as her, in a
// shell, with $S the shared folder and $H hers. Needs root, to be her and to be the other user.
std::optional<Invocation> sharedFolderScene(Scene& s, std::string& skip, const std::string& setup,
                                            Invocation run) {
    NEED(geteuid() == 0, "needs root to act as a second user");
    const std::string shared = s.out("shared"), hers = s.in("hers");
    fs::create_directories(shared);
    fs::create_directories(hers);
    // The mode is set by chmod after the folder is made, because the umask could take bits away
    // from a mode given at creation, and the program's checks depend on the sticky bit.
    NEED(chmod(shared.c_str(), 01777) == 0 && chown(hers.c_str(), 65534, 65534) == 0,
         "cannot make the shared folder");
    // S and H are expanded by her shell, since the commands stand in single quotes on the outer
    // command line. For the same reason setup must not contain a single quote, and && lets a
    // failed step fail the whole command.
    const std::string commands = "S=" + shared + "; H=" + hers +
                                 "; echo mine > $H/file.rgb && mkdir $H/frames && echo frame > "
                                 "$H/frames/000000.png && " +
                                 setup;
    NEED(vis::test::commandSucceeds("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" +
                                    commands + "'"),
         "setpriv cannot run a shell as nobody");
    // Only now do her files exist, so this is the first moment to record them. A file that setup
    // itself creates has to be kept by the row, after this function returns.
    keep(hers + "/file.rgb");
    keep(hers + "/frames/000000.png");
    return run;
}

const std::vector<HostileCase> outputGuardCases = {
    {.name = "HangupUnderNohupIsIgnored",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         // The first builder always returns a run, so it is used below without a check.
         std::optional<Invocation> run = hangupWhileStaging(s, skip);
         run->hangupIgnored = true;
         // The ignored hangup no longer ends the run, so it needs a length. Twelve frames leave
         // nine to go when the signal arrives after the third, so the run is still alive to ignore
         // it.
         run->args.insert(run->args.end(), {"--frames", "12"});
         return run;
     },
     .exitCode = 0,
     .says = "frames: 12 frames",
     .outputs = {"frames", "kept.bin"},
     .verify = framesAndSpectraKept},
    {.name = "OutputIsTheAudio",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string video = keptVideo(s);
         NEED(!video.empty(), "needs ffmpeg and the asc-music package");
         // The path reaches the same file by a detour through "..", so comparing the two names as
         // text would miss that they are one file.
         return exportOf(video, s.root + "/in/../in/v.mp4");
     },
     .exitCode = 2,
     .says = "v.mp4: would replace the audio",
     .verify = keptFilesUnchanged},
    {.name = "OutputIsAHardLinkToTheAudio",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string video = keptVideo(s);
         NEED(!video.empty(), "needs ffmpeg and the asc-music package");
         // A hard link is a second name for the same file, with no link to follow: only the device
         // and inode numbers tell that both are one.
         fs::create_hard_link(video, s.out("v.mp4"));
         return exportOf(video, s.out("v.mp4"));
     },
     .exitCode = 2,
     .says = "would replace the audio",
     .outputs = {"v.mp4"},
     .verify = keptFilesUnchanged},
    {.name = "OutputIsTheSecondSong",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string video = keptVideo(s);
         const std::string first = recordedMusic(s, "first.wav", 0.5);
         NEED(!video.empty() && !first.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf(first, video);
         // Index 2 is right after the first song, giving plug-in, first.wav, v.mp4, --out, v.mp4.
         // The output collides with the second input only, so a check of the first song alone
         // would let it pass.
         run.args.insert(run.args.begin() + 2, video);
         return run;
     },
     .exitCode = 2,
     .says = "v.mp4: would replace the audio",
     .verify = keptFilesUnchanged},
    {.name = "StandardOutputIsTheAudio",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string video = keptVideo(s);
         NEED(!video.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf(video, "-");
         run.stdoutPath = video;
         // Opening for append does not truncate. Opened the usual way, the song would be emptied
         // before the program could notice that its standard output is its input.
         run.appendStdout = true;
         return run;
     },
     .exitCode = 2,
     .says = "--out (standard output): would replace the audio",
     .verify = keptFilesUnchanged},
    {.name = "SpectrumOutIsAPathToThePlugin",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         fs::create_directories(s.in("plugin"));
         const std::string plugin = s.in("plugin/vis_orlavo.so");
         fs::copy_file(orlavo, plugin);
         keep(plugin);
         // The output name is a link to the plug-in being run, so writing through it would
         // overwrite a library that is mapped into the process.
         fs::create_symlink(plugin, s.out("kept.bin"));
         Invocation run;
         run.args = {plugin, "--frames", "2", "--spectrum-out", s.out("kept.bin")};
         return run;
     },
     .exitCode = 2,
     .says = "kept.bin: would replace the plug-in",
     .outputs = {"kept.bin"},
     .verify = keptFilesUnchanged},
    {.name = "SpectrumOutIsTheLayerTheRunLoads",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         // A preloaded library comes before AddressSanitizer's runtime, which then cannot
         // serve the plug-in's libraries.
         NEED(!addressSanitizerBuild(), "a preload cannot come before the sanitizer's runtime");
         // The layer the host and the plug-in load, here a copy preloaded in its place.
         const std::string layer = s.in("libvislayer.so");
         fs::copy_file(fs::path(VISHOST_PATH).parent_path() / "../lib/vishost/libvislayer.so",
                       layer);
         keep(layer);
         Invocation run = moduleRun(orlavo.c_str(), s);
         run.args.insert(run.args.end(), {"--spectrum-out", layer});
         // The preload makes the scene's copy the layer that is in use, so the path given to
         // --spectrum-out is a file the process has loaded, and a failing guard damages a copy and
         // not the build.
         run.environment = {{"LD_PRELOAD", layer}};
         return run;
     },
     .exitCode = 2,
     .says = "libvislayer.so (the same file)",
     .verify = keptFilesUnchanged},
    {.name = "FolderExportOverTheFolderHoldingTheSpectra",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         // Spectra named like a frame, in a folder that holds nothing else: replaceable but read.
         fs::create_directories(s.out("frames"));
         // Four frames of 1152 bytes under a name that a folder export would use itself. By its
         // content the folder looks like an earlier export, so what protects it is that the run
         // reads from it.
         const std::string spectra =
             keep(writeFile(s.out("frames/000000.png"), std::string(4 * 1152, '\x40')));
         Invocation run;
         run.args = {orlavo, "--spectrum", spectra, "--out", s.out("frames")};
         return run;
     },
     .exitCode = 2,
     .says = "would replace the folder holding the spectrum file",
     .outputs = {"frames"},
     .verify = keptFilesUnchanged},
    {.name = "NameTooLongForTheFolder",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = moduleRun(orlavo.c_str(), s);
         // Replaces the output path that moduleRun put last. 300 letters and ".rgb" make the 304
         // bytes of the message, past the 255 that common Linux filesystems allow for a name.
         run.args.back() = s.out(std::string(300, 'n') + ".rgb");
         return run;
     },
     .exitCode = 2,
     .says = "the name is 304 bytes long and"},
    {.name = "SpectrumOutNameTooLongForTheFolder",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = moduleRun(orlavo.c_str(), s);
         // 256 bytes is one more than the usual limit of 255, so this row tests the edge, on the
         // second output instead of the first.
         run.args.insert(run.args.end(), {"--spectrum-out", s.out(std::string(256, 's'))});
         return run;
     },
     .exitCode = 2,
     .says = "the name is 256 bytes long and"},
    {.name = "TmpdirMissing",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         // The folder "gone" is never created. The row uses a GIF because its frames pass through
         // the temporary folder; TmpdirMissingIsNoMatterForMp4 runs the same setting with an MP4,
         // which must succeed.
         Invocation run = demoExport(s.out("x.gif"), {"--frames", "2"});
         run.environment = {{"TMPDIR", s.in("gone")}};
         return run;
     },
     .exitCode = 2,
     .says = "gone: No such file or directory (a GIF's frames"},
    {.name = "TmpdirIsAFile",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = demoExport(s.out("x.gif"), {"--frames", "2"});
         run.environment = {{"TMPDIR", writeFile(s.in("file"), "x")}};
         return run;
     },
     .exitCode = 2,
     .says = "file: is not a folder"},
    {.name = "TmpdirEmptyMeansTmp",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = demoExport(s.out("x.mp4"), {"--frames", "2"});
         run.environment = {{"TMPDIR", ""}};
         return run;
     },
     .exitCode = 0,
     .says = "x.mp4: 2 frames",
     .outputs = {"x.mp4"}},
    {.name = "FewOpenFilesAllowed",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = demoExport(s.out("x.mp4"));
         run.openFileLimit = 16;
         return run;
     },
     .exitCode = 2,
     .says = "only 16 files may be open at once (ulimit -n)"},
    {.name = "RelativePluginPath",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = moduleRun("orlavo", s);
         // The first entry is relative and must be skipped with a line saying so. The second is
         // the scene's input folder, which holds no plug-in, yet the bare name orlavo must still
         // be found and the export succeed.
         run.environment = {{"VISHOST_PLUGIN_PATH", "plugins:" + s.in("")}};
         return run;
     },
     .exitCode = 0,
     .says = "VISHOST_PLUGIN_PATH: ignoring the relative folder plugins",
     .outputs = {"x.rgb"},
     .maxLines = 2},
    {.name = "SharedFolderLinkToAnotherUsersFile",
     .make =
         [](Scene& s, std::string& skip) {
             return sharedFolderScene(s, skip, "ln -s $H/file.rgb $S/x.rgb",
                                      demoExport(s.out("shared/x.rgb"), {"--frames", "2"}));
         },
     .exitCode = 2,
     .says = "x.rgb: a link of another user's in the shared folder",
     .outputs = {"shared"},
     .verify = keptFilesUnchanged},
    {.name = "SharedFolderLinkToAnotherUsersFolder",
     .make =
         [](Scene& s, std::string& skip) {
             return sharedFolderScene(s, skip, "ln -s $H/frames $S/frames",
                                      demoExport(s.out("shared/frames"), {"--frames", "2"}));
         },
     .exitCode = 2,
     .says = "frames: a link of another user's in the shared folder",
     .outputs = {"shared"},
     .verify = keptFilesUnchanged},
    {.name = "SharedFolderSpectraThroughAnotherUsersLink",
     .make =
         [](Scene& s, std::string& skip) {
             return sharedFolderScene(s, skip, "ln -s $H/file.rgb $S/kept.bin",
                                      demoExport(s.out("x.rgb"), {"--frames", "2", "--spectrum-out",
                                                                  s.out("shared/kept.bin")}));
         },
     .exitCode = 2,
     .says = "kept.bin: a link of another user's in the shared folder",
     .outputs = {"shared"},
     .verify = keptFilesUnchanged},
    {.name = "SharedFolderFileOfAnotherUser",
     .make =
         [](Scene& s, std::string& skip) {
             std::optional<Invocation> run =
                 sharedFolderScene(s, skip, "echo hers > $S/x.rgb",
                                   demoExport(s.out("shared/x.rgb"), {"--frames", "2"}));
             // Her file in the shared folder is made by this row's own setup, so it can only be
             // recorded after the scene has been built.
             if (run) keep(s.out("shared/x.rgb"));
             return run;
         },
     .exitCode = 2,
     .says = "x.rgb: belongs to another user, in the sticky folder",
     .outputs = {"shared"},
     .verify = keptFilesUnchanged},
    {.name = "SharedFolderSweepsOnlyOurOwnStaleTemporaries",
     .make =
         [](Scene& s, std::string& skip) {
             // Both of processes that cannot exist (beyond any pid): hers stays, ours goes.
             std::optional<Invocation> run = sharedFolderScene(
                 s, skip,
                 "mkdir $S/.vishost-999999999-hers00 && echo kept > $S/.vishost-999999999-hers00/k",
                 demoExport(s.out("shared/y.mp4"), {"--frames", "2"}));
             if (run) {
                 // Made by the test process, which is root here, so this stale folder belongs to
                 // the user who runs the program, while the one made in setup belongs to her.
                 fs::create_directories(s.out("shared/.vishost-999999998-ours00"));
                 keep(s.out("shared/.vishost-999999999-hers00/k"));
             }
             return run;
         },
     .exitCode = 0,
     .says = "y.mp4: 2 frames",
     .outputs = {"shared"},
     .verify =
         [](const Scene& s) {
             keptFilesUnchanged(s);
             // The exact list proves both halves: her folder is still there, and ours is gone
             // along with any staging folder of this run. The test's own look at out/ would not
             // see inside shared.
             EXPECT_EQ(hiddenIn(s.out("shared")),
                       std::vector<std::string>{".vishost-999999999-hers00"});
             EXPECT_TRUE(fs::exists(s.out("shared/y.mp4")));
         }},
    {.name = "HangupWhileStaging",
     .make = hangupWhileStaging,
     .exitCode = 129,
     .outputs = {"frames", "kept.bin"},
     .verify = framesAndSpectraKept},
};

// The desktop a user meets: settings beside a plug-in in a folder that is not theirs, sound on
// standard input, a stop that says what it kept.

// The jet plug-in copied into a folder of the unprivileged user's, run by root with its
// configuration folder at `config` (in the scene).
std::optional<Invocation> pluginInAnotherUsersFolder(Scene& s, std::string& skip,
                                                     const std::string& config) {
    // Root could write into the folder whoever owns it, so these rows show that the program goes
    // by the owner and not by whether a write would succeed.
    NEED(geteuid() == 0, "needs root to give the folder to another user");
    fs::create_directories(s.in("theirs"));
    fs::copy_file(orlavo, s.in("theirs/vis_orlavo.so"));
    NEED(chown(s.in("theirs").c_str(), 65534, 65534) == 0, "cannot give the folder to nobody");
    Invocation run;
    run.args = {s.in("theirs/vis_orlavo.so"), "--frames", "2", "--out", s.out("x.rgb")};
    // Keeps the settings inside the scene, so that the run neither reads nor changes those of the
    // person running the tests. The folder is not made here: one row lets the program create it,
    // the other puts a file in its place.
    run.environment = {{"XDG_CONFIG_HOME", s.in(config)}};
    return run;
}

const std::vector<HostileCase> desktopCases = {
    {.name = "PluginInAnotherUsersFolderKeepsSettingsInTheUsersOwn",
     .make = [](Scene& s,
                std::string& skip) { return pluginInAnotherUsersFolder(s, skip, "config"); },
     .exitCode = 0,
     .says = "x.rgb: 2 frames",
     .outputs = {"x.rgb"},
     .verify =
         [](const Scene& s) {
             EXPECT_FALSE(fs::exists(s.in("theirs/plugin.ini")));
             EXPECT_EQ(readFile(s.in("config/vishost/vis_orlavo/plugin.ini")),
                       "[Orlavo]\nScreen_x=50\nScreen_y=50\n");
         }},
    {.name = "SettingsFolderCannotBeMade",
     .make =
         [](Scene& s, std::string& skip) {
             // A plain file has the name that the settings folder needs, so making the folder
             // fails even for root. The export must still succeed, with one extra line about the
             // settings.
             writeFile(s.in("config"), "a file where the folder would go");
             return pluginInAnotherUsersFolder(s, skip, "config");
         },
     .exitCode = 0,
     .says = "the settings of vis_orlavo were not saved in ",
     .outputs = {"x.rgb"},
     .maxLines = 2,
     .verify = [](const Scene& s) { EXPECT_FALSE(fs::exists(s.in("theirs/plugin.ini"))); }},
    {.name = "AudioFromAPipeOnStandardInput",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         Invocation run = exportOf("-", s.out("x.rgb"));
         // The lambda owns the file's bytes and its position and is mutable so that the position
         // survives between calls. Each call writes as much as the pipe takes and moves on by that
         // amount. It returns false after the last byte or a failed write, which ends the input so
         // that the program sees the end of the song.
         run.feedStdin = [bytes = readFile(made), at = std::size_t{0}](int fd) mutable {
             const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
             if (wrote > 0) at += static_cast<std::size_t>(wrote);
             return wrote > 0 && at < bytes.size();
         };
         return run;
     },
     .exitCode = 0,
     .says = "x.rgb: 40 frames",
     .outputs = {"x.rgb"}},
    {.name = "StopSaysWhatTheExportKept",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run;
         // Ten million frames would take 1.9 TB at 190,950 bytes each, so the run cannot finish
         // before the signal at 1.5 s.
         run.args = {orlavo, "--frames", "10000000", "--out", s.out("x.rgb")};
         run.signal = SIGINT;
         run.signalAfterMs = 1500;
         return run;
     },
     .exitCode = 130,
     .says = " s: wrote ",
     .outputs = {"x.rgb"},
     .verify =
         [](const Scene& s) {
             // What is kept must end on a frame boundary. An empty file would pass this check as
             // well, hence the next one.
             EXPECT_EQ(fs::file_size(s.out("x.rgb")) % (335 * 190 * 3), 0u);
             EXPECT_GT(fs::file_size(s.out("x.rgb")), 0u);
         }},
};

// A capture export whose sound server dies, freezes or loses the captured source mid-run: the
// recording is kept as after a stop, one line says so, and nothing else is left behind. The
// server is the row's own, ended by its verify.
std::unique_ptr<test::PulseServer> captureServer;

// Returns a builder for a row's make. The server is started when the row runs, not when the table
// is built, so the other rows do without one. The fault is captured by value, since the builder is
// called long after this function has returned.
std::function<std::optional<Invocation>(Scene&, std::string&)>
captureWith(std::function<void(test::PulseServer&)> fault) {
    return [fault](Scene& s, std::string& skip) -> std::optional<Invocation> {
        captureServer = std::make_unique<test::PulseServer>();
        // Two checks give two reasons: a missing pulseaudio package and a server that failed to
        // start need different action from whoever reads the skip.
        NEED(captureServer->problem() != "pulseaudio is not installed",
             "needs pulseaudio (scripts/setup installs it)");
        NEED(captureServer->problem().empty(), "pulseaudio did not start");
        Invocation run;
        // Sixty seconds is far beyond the fault at 3 s, so the run ends because of the fault and
        // not because the recording is complete.
        run.args = {orlavo, "--capture", "--duration", "60", "--out", s.out("x.mp4")};
        run.environment = captureServer->clientEnvironment();
        // Frames first: an idle null sink hands its monitor's first sound after a second or so.
        run.fault = [fault] { fault(*captureServer); };
        run.faultAfterMs = 3000;
        return run;
    };
}

// Destroys the row's server after the outcome has been checked. The next capture row starts one of
// its own.
void endCaptureServer(const Scene&) {
    captureServer.reset();
}

// Each row must end with code 1 and still leave x.mp4, and the default of one line means that the
// loss and what was kept are told together.
const std::vector<HostileCase> lostCaptureCases = {
    {.name = "CaptureServerKilled",
     .make = captureWith([](test::PulseServer& server) { server.kill(); }),
     .exitCode = 1,
     .says = "the sound server went away: Connection terminated; what was captured before it "
             "is kept: wrote ",
     .outputs = {"x.mp4"},
     .verify = endCaptureServer},
    {.name = "CaptureServerFrozen",
     .make = captureWith([](test::PulseServer& server) { server.freeze(); }),
     .exitCode = 1,
     .says = "the sound server sent no sound for 5 s; what was captured before it is kept: ",
     .outputs = {"x.mp4"},
     .verify = endCaptureServer},
    {.name = "CaptureSourceUnloaded",
     .make = captureWith([](test::PulseServer& server) {
         // Removing the null sink takes its monitor, the captured source, away while the server
         // itself goes on running. That sets this row apart from the one that kills the server.
         server.runClient({"pactl", "unload-module", "module-null-sink"});
     }),
     .exitCode = 1,
     .says = "the capture source vis_null.monitor went away: ",
     .outputs = {"x.mp4"},
     .verify = endCaptureServer},
};

// Exports at the largest size (7680 × 4320) to standard output: memory stays bounded (the
// jets are scaled behind the writer's queue, which holds their small frames) and a stop still
// ends the run at once.
Invocation largestExport(const std::string& plugin, const std::string& frames) {
    // At three bytes a pixel a frame of this size is 99,532,800 bytes, about 95 MiB. Writing to
    // /dev/null keeps the speed and space of a disk out of the measurement.
    Invocation run;
    run.args = {plugin, "--size", "7680x4320", "--frames", frames, "--out", "-"};
    run.stdoutPath = "/dev/null";
    return run;
}

// Twenty jet frames at about 95 MiB would be 1,900 MiB, so the 500 MiB bound fails an export that
// queues them at full size. The bounds apply only where the memory figures mean something.
const std::vector<HostileCase> sizeCases = {
    {.name = "JetsAtTheLargestSize",
     .make = [](Scene&, std::string&) -> std::optional<Invocation> {
         return largestExport(orlavo, "20");
     },
     .maxRssMiB = 500},
    {.name = "FlyersAtTheLargestSize",
     .make = [](Scene&, std::string&) -> std::optional<Invocation> {
         return largestExport(ZEPHRIN_PATH, "8");
     },
     .maxRssMiB = 1200},
    {.name = "StopWhileTheFlyersDrawAtTheLargestSize",
     .make = [](Scene&, std::string&) -> std::optional<Invocation> {
         // So many frames cannot be done in two seconds, so the signal arrives while frames are
         // being drawn.
         Invocation run = largestExport(ZEPHRIN_PATH, "4000");
         run.signal = SIGINT;
         run.signalAfterMs = 2000;
         return run;
     },
     .exitCode = 130,
     .says = "to standard output"},
};

// Keeps no state: a row's files live in its Scene, and what must outlast make sits in the
// variables above that verify clears.
class Hostile : public testing::TestWithParam<HostileCase> {};

// Runs one row. The checks are EXPECTs and not ASSERTs on purpose of the order: a failed one lets
// the test go on to verify, which also closes sockets and ends servers that the row holds.
TEST_P(Hostile, EndsAsItMustAndLeavesNothingBehind) {
    const HostileCase& row = GetParam();
    Scene scene(row.name);
    std::string skip;
    const std::optional<Invocation> run = row.make(scene, skip);
    // An empty result means that this machine lacks something the row needs. Leaving here passes
    // over verify, so a builder has to clean up for itself before it skips.
    if (!run) {
        GTEST_SKIP() << skip;
    }
    const Outcome outcome = runHostile(scene, *run);
    // Mounted folders are unmounted before the scene goes.
    for (const auto& name : namesIn(scene.root + "/out")) umount(scene.out(name).c_str());

    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
    if (!row.says.empty()) {
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
    }
    EXPECT_LE(std::count(outcome.err.begin(), outcome.err.end(), '\n'), row.maxLines)
        << outcome.err;
    // The list must match exactly, so a partial file left by a refused run fails the row just as a
    // missing output does.
    EXPECT_EQ(namesIn(scene.root + "/out"), row.outputs);
    EXPECT_TRUE(outcome.temporaries.empty()) << testing::PrintToString(outcome.temporaries);
    EXPECT_TRUE(outcome.orphans.empty()) << testing::PrintToString(outcome.orphans);
    EXPECT_TRUE(outcome.sharedMemory.empty()) << testing::PrintToString(outcome.sharedMemory);
    // A row without a signal has no time to measure, so these bounds apply to stopped runs only.
    // The lower one catches a run that was over before its signal was sent.
    if (run->signal) {
        // A stop ends a run within a second; the margin keeps a loaded machine from failing it.
        EXPECT_GE(outcome.secondsAfterSignal, 0.0);
        EXPECT_LE(outcome.secondsAfterSignal, 3.0);
        RecordProperty("stop_to_exit_ms", static_cast<int>(outcome.secondsAfterSignal * 1000));
    }
    // Comes after the run's own checks, while the scene still exists, because the checks read
    // files in it.
    if (row.verify) row.verify(scene);
    if (row.maxRssMiB > 0 && memoryFiguresMeaningful()) {
        EXPECT_LE(outcome.maxRssKiB / 1024, row.maxRssMiB);
    }
}

// Makes the row's name the last part of the test's name in place of an index, so a row keeps its
// name when others are added before it.
std::string rowName(const testing::TestParamInfo<HostileCase>& info) {
    return info.param.name;
}

// The encoder in the program: no ffmpeg program is needed, and every choice is checked before
// anything is written.
const std::vector<HostileCase> encoderCases = {
    {.name = "NoFfmpegOnPath",
     .make = [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         // The song is made by this process with its own PATH, so ffmpeg is needed here. Only the
         // run gets the empty folder as its PATH and has to encode without finding the program.
         const std::string made = recordedMusic(s, "song.wav", 1.0);
         NEED(!made.empty(), "needs ffmpeg and the asc-music package");
         fs::create_directories(s.in("bin"));
         Invocation run = exportOf(made, s.out("x.mp4"));
         run.environment = {{"PATH", s.in("bin")}};
         return run;
     },
     .exitCode = 0,
     .says = "x.mp4: 40 frames",
     .outputs = {"x.mp4"}},
    {.name = "TmpdirMissingIsNoMatterForMp4",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = demoExport(s.out("x.mp4"), {"--frames", "2"});
         run.environment = {{"TMPDIR", s.in("gone")}};
         return run;
     },
     .exitCode = 0,
     .says = "x.mp4: 2 frames",
     .outputs = {"x.mp4"}},
    {.name = "EncoderCannotStartAtThatSize",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         // The codec and the container fit together, so the options are accepted and it is the
         // encoder that refuses 8 x 8 when it is opened. Hence code 1, where the choices rejected
         // in the rows below give 2.
         return demoExport(s.out("x.mkv"),
                           {"--frames", "2", "--size", "8x8", "--video-codec", "h265"});
     },
     .exitCode = 1,
     .says = "the H.265 encoder (libx265) cannot start at 8 x 8: libx265: Image size is too small"},
    {.name = "VideoCodecTheContainerCannotCarry",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return demoExport(s.out("x.mp4"), {"--frames", "2", "--video-codec", "vp9"});
     },
     .exitCode = 2,
     .says = "--video-codec vp9: .mp4"},
    {.name = "UnknownVideoCodec",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return demoExport(s.out("x.webm"), {"--frames", "2", "--video-codec", "mpeg2"});
     },
     .exitCode = 2,
     .says = "carries vp9 (libvpx-vp9)"},
    {.name = "CrfBeyondTheCodecsScale",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         // 64 is one past the top of the codec's scale of 0 to 63. The quality comes before the
         // codec on the command line, so it can only be judged once the options have all been
         // read.
         return demoExport(s.out("x.mkv"),
                           {"--frames", "2", "--crf", "64", "--video-codec", "vp9"});
     },
     .exitCode = 2,
     .says = "--crf 64: VP9 (libvpx-vp9) takes 0 to 63"},
    {.name = "PresetTheEncoderLacks",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return demoExport(s.out("x.mov"), {"--frames", "2", "--preset", "turbo"});
     },
     .exitCode = 2,
     .says = "--preset turbo: H.264 (libx264) takes ultrafast,"},
    {.name = "AudioBitrateOutOfRange",
     .make = [](Scene& s, std::string&) -> std::optional<Invocation> {
         return demoExport(s.out("x.webm"), {"--frames", "2", "--audio-bitrate", "2000k"});
     },
     .exitCode = 2,
     .says = "\"2000k\" is not a bitrate from 8k to 512k",
     .maxLines = 2},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, testing::ValuesIn(inputCases), rowName);
INSTANTIATE_TEST_SUITE_P(Encoder, Hostile, testing::ValuesIn(encoderCases), rowName);
INSTANTIATE_TEST_SUITE_P(Outputs, Hostile, testing::ValuesIn(outputCases), rowName);
INSTANTIATE_TEST_SUITE_P(Faults, Hostile, testing::ValuesIn(faultCases), rowName);
INSTANTIATE_TEST_SUITE_P(LostCaptures, Hostile, testing::ValuesIn(lostCaptureCases), rowName);
INSTANTIATE_TEST_SUITE_P(Media, Hostile, testing::ValuesIn(mediaCases), rowName);
INSTANTIATE_TEST_SUITE_P(OutputGuards, Hostile, testing::ValuesIn(outputGuardCases), rowName);
INSTANTIATE_TEST_SUITE_P(Desktop, Hostile, testing::ValuesIn(desktopCases), rowName);
INSTANTIATE_TEST_SUITE_P(Display, Hostile, testing::ValuesIn(displayCases), rowName);
INSTANTIATE_TEST_SUITE_P(Sizes, Hostile, testing::ValuesIn(sizeCases), rowName);

// Runs side by side and one after the other: each result whole, nothing left over.
class HostileRepeat : public testing::Test {
  protected:
    void SetUp() override {
        // Runs before each test of the fixture, in that test's own scene. A skip declared in SetUp
        // keeps the test body from running, so the bodies can rely on the song.
        music = recordedMusic(scene, "song.wav", 0.5);
        if (music.empty()) {
            GTEST_SKIP() << "needs ffmpeg and the asc-music package";
        }
    }
    // One raw frame at the default size: 190,950 bytes, three for each pixel.
    static constexpr std::uintmax_t frameBytes = 335 * 190 * 3;
    Scene scene{"repeat"};
    std::string music;
};

TEST_F(HostileRepeat, EightParallelExportsEachWriteTheirWholeFile) {
    // Sized before the threads start, so each writes to its own element without a lock and the
    // vector does not move under them.
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&, i] {
            // The runs share one scene and its temporary folder but write to files named by their
            // number. The number is captured by value because the loop changes it while the
            // threads run.
            outcomes[i] = runHostile(
                scene, exportOf(music, scene.out(std::to_string(i) + ".rgb"), {"--frames", "20"}));
        });
    // The outcomes may be read only after each thread has been joined; a thread still joinable
    // when the vector is destroyed would end the program.
    for (auto& run : runs) run.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
        // Twenty frames are 3,819,000 bytes; another size would mean that a run lost frames or
        // that two of them mixed their output.
        EXPECT_EQ(fs::file_size(scene.out(std::to_string(i) + ".rgb")), 20 * frameBytes);
    }
    // Looked at once after the joins, because while the runs overlap the shared folder may rightly
    // hold the temporaries of those still at work.
    EXPECT_TRUE(namesIn(scene.tmp).empty());
}

// Repeats one short export so that something left behind now and then has 200 chances to show. The
// ASSERTs stop at the first bad run and name it, before later runs can blur the evidence.
TEST_F(HostileRepeat, TwoHundredRunsLeaveNoTemporaryProcessOrSharedMemory) {
    for (int i = 0; i < 200; ++i) {
        const Outcome outcome =
            runHostile(scene, exportOf(music, scene.out("x.rgb"), {"--frames", "2"}));
        ASSERT_EQ(outcome.exitCode, 0) << "run " << i << ": " << outcome.err;
        ASSERT_TRUE(outcome.temporaries.empty()) << "run " << i;
        ASSERT_TRUE(outcome.orphans.empty()) << "run " << i;
        ASSERT_TRUE(outcome.sharedMemory.empty()) << "run " << i;
    }
    // Each run writes to the same name, so one file of two frames, 381,900 bytes, shows that a run
    // replaces the earlier output and does not add to it.
    EXPECT_EQ(namesIn(scene.root + "/out"), std::vector<std::string>{"x.rgb"});
    EXPECT_EQ(fs::file_size(scene.out("x.rgb")), 2 * frameBytes);
}

} // namespace
} // namespace vishost::hostile
