// Exports under hostile conditions, run as users run them: names that FFmpeg would read as a
// URL or an option, full and read-only disks, stops and kills at any moment. A row is what is
// done; it gives the exit code, the one line on standard error
// and the files left: never a temporary, the output whole or absent, an older file intact.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "export_process.h"
#include "ffprobe.h"
#include "files.h"
#include "host_process.h"
#include "recorded_music.h"
#include "sanitizer_build.h"
#include "shell_command.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t rawFrameBytes = 335 * 190 * 3;
constexpr std::uintmax_t gifFrameBytes = 335 * 190 * 4; // gathered as 32-bit pixels
const std::string musicFile = vis::test::recordedTrack("frontiers");

// SIGKILL cannot be caught, so a row with `kill` leaves the host no chance to finish its file or
// to tidy up.
enum class Stop { none, interrupt, terminate, kill };
// What must be at the output path afterwards. An older output is put there before each run that
// writes to a path, so for `wholeOrAbsent` the second case means that the older one is still
// intact, not that the path is empty.
enum class Left { whole, absent, old, wholeOrAbsent };
// tinyDisk and readOnly concern the folder the output goes to; tinyTmpdir leaves that alone and
// limits the TMPDIR of the run.
enum class Place { plain, tinyDisk, readOnly, tinyTmpdir };
enum class Stdout { file, devFull, closedAfter1000 };

struct Row {
    std::string name{};
    std::string out{};               // in the row's folder; PORT becomes a listening port
    std::vector<std::string> args{}; // after the plug-in; MUSIC and SHORT become sound files
    Stop stop = Stop::none;
    std::uintmax_t stopAfter = 0; // output bytes written before the stop
    Place place = Place::plain;
    Stdout stdoutTo = Stdout::file;
    int exitCode = 0;
    std::string says{}; // in the one line on standard error; "" when it says nothing
    Left left = Left::whole;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Reading the header alone would accept a file that was cut short, so the pixels are decoded too.
// libpng's simplified interface needs the version set and the rest of the struct zeroed before the
// first call.
bool readablePng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    return read && image.width == 335 && image.height == 190;
}

using vis::test::namesIn;

// Why `path` is not a whole export of its kind at `fps`, or "" when it is.
std::string wholeExport(const std::string& path, bool stopped, double fps = 40) {
    const std::string extension = fs::path(path).extension().string();
    if (fs::is_directory(path)) {
        const auto names = namesIn(path);
        if (names.empty()) return "the folder is empty";
        for (std::size_t i = 0; i < names.size(); ++i) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%06zu.png", i);
            if (names[i] != expected) return "found " + names[i] + " where " + expected + " goes";
        }
        return readablePng(path + "/" + names.front()) && readablePng(path + "/" + names.back())
                   ? ""
                   : "a frame is not a PNG of 335 x 190";
    }
    if (!fs::is_regular_file(path)) return "there is no file";
    if (extension == ".rgb") {
        const auto size = fs::file_size(path);
        return size > 0 && size % rawFrameBytes == 0 ? "" : "not whole frames";
    }
    if (extension == ".png") return readablePng(path) ? "" : "not a PNG of 335 x 190";
    const vis::test::Probe probe = vis::test::probeMedia(path);
    if (!probe.readable || probe.videoFrames == 0) return "ffprobe cannot read it: " + probe.text;
    if (extension != ".mp4" || !stopped) return "";
    // Stopped: as long as the frames it holds, its sound cut to the same length.
    const double seconds = static_cast<double>(probe.videoFrames) / fps;
    // Two frames, or what ffmpeg reads of the raw sound at once (4096 samples, 93 ms at 44.1
    // kHz), which may go past the last frame.
    const double slack = std::max(2 / fps, 0.1);
    if (std::abs(probe.seconds - seconds) > slack || probe.audioSeconds < 0 ||
        std::abs(probe.audioSeconds - probe.videoSeconds) > slack)
        return "lengths differ: " + probe.text;
    return "";
}

// The row's --fps, 40 when it gives none.
double rowFps(const Row& row) {
    const auto given = std::find(row.args.begin(), row.args.end(), "--fps");
    return given == row.args.end() || given + 1 == row.args.end() ? 40 : std::stod(given[1]);
}

// No export can be mistaken for this text: it is no PNG or video, and its 14 bytes are no whole
// raw frame.
std::string oldContent = "an older file\n";

// An older output of the row's kind at `path`: a file, or a folder of three frames.
void placeOlder(const std::string& path, bool folder) {
    if (!folder) {
        std::ofstream(path, std::ios::binary) << oldContent;
        return;
    }
    fs::create_directories(path);
    for (const char* name : {"000000.png", "000001.png", "000002.png"})
        std::ofstream(path + "/" + name, std::ios::binary) << oldContent;
}

bool olderIntact(const std::string& path, bool folder) {
    if (!folder) return vis::test::readFile(path) == oldContent;
    const std::vector<std::string> frames = {"000000.png", "000001.png", "000002.png"};
    if (namesIn(path) != frames) return false;
    for (const auto& name : frames)
        if (vis::test::readFile(path + "/" + name) != oldContent) return false;
    return true;
}

bool ffmpegInstalled() {
    return vis::test::commandSucceeds("command -v ffmpeg >/dev/null");
}

// Recorded music as users have it, cut with ffmpeg from a mastered MP3: 30 s and a quarter
// second, as WAV files in a folder that lasts as long as the tests. "" when that cannot be.
const std::string& sounds() {
    static const struct Sounds {
        std::string folder;
        Sounds() {
            if (!fs::exists(musicFile) || !ffmpegInstalled()) return;
            folder = freshFolder("export-sounds");
            vis::test::commandSucceeds("ffmpeg -v error -y -ss 60 -t 30 -i " + musicFile +
                                       " -ar 44100 " + folder + "/music.wav");
            vis::test::commandSucceeds("ffmpeg -v error -y -ss 90 -t 0.25 -i " + musicFile +
                                       " -ar 44100 " + folder + "/short.wav");
        }
        ~Sounds() {
            if (!folder.empty()) fs::remove_all(folder);
        }
    } made;
    return made.folder;
}

// Why a test that needs ffmpeg and the recorded music cannot run, or "".
std::string missingTools() {
    // Asked first because sounds() is empty without ffmpeg too, and the message would then blame
    // the music.
    if (!ffmpegInstalled()) return "ffmpeg is not installed (scripts/setup installs it)";
    if (sounds().empty()) return musicFile + " is missing: install asc-music (scripts/setup does)";
    return "";
}

class HostileExport : public testing::TestWithParam<Row> {
  protected:
    // Orphans go to this process only if it is their reaper at the moment their parent dies, so
    // this has to come before any row kills its host.
    static void SetUpTestSuite() { adoptOrphans(); }

    void TearDown() override {
        for (const auto& mounted : mounts)
            vis::test::commandSucceeds("umount -l '" + mounted + "' 2>/dev/null");
        if (!folder.empty()) {
            vis::test::commandSucceeds("chmod -R u+w '" + folder + "' 2>/dev/null");
            fs::remove_all(folder);
        }
    }

    // Mounts a small tmpfs on `where`; false when this machine does not allow it.
    bool mountTmpfs(const std::string& where, const std::string& size) {
        if (!vis::test::commandSucceeds("mount -t tmpfs -o size=" + size + " tmpfs '" + where +
                                        "' 2>/dev/null"))
            return false;
        mounts.push_back(where);
        return true;
    }

    std::string folder;
    std::vector<std::string> mounts;
};

// Waits until the row's moment to stop has come; false if the host ended first.
bool awaitStopMoment(const Row& row, ProgramProcess& host, const std::string& where,
                     const std::string& tmpdir) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (kill(host.pid(), 0) != 0) return false;
        std::uintmax_t written =
            std::max(bytesHeldBelow(host.pid(), where), bytesHeldBelow(host.pid(), tmpdir));
        // A folder of frames is built under a hidden name beside the final one.
        for (const auto& name : namesIn(where))
            if (name.rfind(".vishost-", 0) == 0 && fs::is_directory(where + "/" + name))
                for (const auto& frame : namesIn(where + "/" + name))
                    written += fs::file_size(where + "/" + name + "/" + frame);
        if (written >= row.stopAfter) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_P(HostileExport, EndsAsTheRowSays) {
    const Row& row = GetParam();
    folder = freshFolder("hostile-" + row.name);
    const std::string where = folder + "/out", tmpdir = folder + "/tmp";
    fs::create_directories(where);
    fs::create_directories(tmpdir);
    if (const std::string why = missingTools(); !why.empty()) GTEST_SKIP() << why;
    if (row.place == Place::tinyDisk && !mountTmpfs(where, "128k"))
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    if (row.place == Place::tinyTmpdir && !mountTmpfs(tmpdir, "4m"))
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    if (row.place == Place::readOnly && geteuid() == 0 && !mountTmpfs(where, "1m"))
        GTEST_SKIP() << "mounting a read-only tmpfs is not permitted here";

    // The output, with an older one of its kind in its place first.
    int port = 0;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::string out = row.out;
    if (const auto at = out.find("PORT"); at != std::string::npos) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        out.replace(at, 4, std::to_string(port));
    }
    const bool toStdout = out == "-";
    const bool isFolder = !toStdout && fs::path(out).extension().empty();
    const std::string path = where + "/" + out;
    if (!toStdout) placeOlder(path, isFolder);
    if (row.place == Place::readOnly) {
        if (geteuid() == 0) {
            ASSERT_TRUE(vis::test::commandSucceeds("mount -o remount,ro '" + where + "'"));
        } else {
            fs::permissions(where, fs::perms::owner_read | fs::perms::owner_exec);
        }
    }

    std::vector<std::string> args = {ORLAVO_PATH};
    for (std::string arg : row.args) {
        if (arg == "MUSIC") arg = sounds() + "/music.wav";
        if (arg == "SHORT") arg = sounds() + "/short.wav";
        args.push_back(arg);
    }
    args.insert(args.end(), {"--out", out});

    const std::string stdoutPath = folder + "/stdout";
    int outFd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int readEnd = -1;
    if (row.stdoutTo == Stdout::devFull) outFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (row.stdoutTo == Stdout::closedAfter1000) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnd = ends[0];
        outFd = ends[1];
    }
    ProgramProcess host({args, where, tmpdir, outFd});
    close(outFd);
    std::thread reader;
    if (readEnd >= 0)
        reader = std::thread([readEnd] { // `| head -c 1000`
            char bytes[1000];
            std::size_t got = 0;
            while (got < sizeof bytes) {
                const ssize_t n = read(readEnd, bytes + got, sizeof bytes - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            close(readEnd);
        });

    std::vector<pid_t> helpers;
    auto stopped = std::chrono::steady_clock::now();
    if (row.stop != Stop::none) {
        ASSERT_TRUE(awaitStopMoment(row, host, where, tmpdir))
            << "the export ended before its moment to stop: " << host.err();
        helpers = childrenOf(host.pid());
        stopped = std::chrono::steady_clock::now();
        host.signalGroup(row.stop == Stop::interrupt   ? SIGINT
                         : row.stop == Stop::terminate ? SIGTERM
                                                       : SIGKILL);
    }
    const int exitCode = host.wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped);
    if (reader.joinable()) reader.join();
    const std::string err = host.err();

    EXPECT_EQ(exitCode, row.exitCode) << err;
    if (row.stop != Stop::none) {
        // The run gives its sinks 800 ms after a stop, so it ends within a second; the margin
        // keeps a loaded machine from failing the row. The time is recorded.
        EXPECT_LE(took.count(), 3000) << "after the signal";
        RecordProperty("stop_to_exit_ms", static_cast<int>(took.count()));
    }
    for (const pid_t helper : helpers)
        EXPECT_FALSE(groupOutlives(helper, 1s)) << "process " << helper << " outlived the host";

    // Standard error: the closing line, nothing, or one line from vishost.
    const std::string firstLine = err.substr(0, err.find('\n'));
    const bool written = !toStdout && fs::exists(path) && !olderIntact(path, isFolder);
    std::string says = row.says;
    if (row.left == Left::wholeOrAbsent && !written) says = "nothing was written";
    if (says.empty() && exitCode == 0) {
        // A finished export says only its closing line, naming the file.
        EXPECT_EQ(firstLine.rfind("vishost: wrote ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else if (says.empty() && row.stop != Stop::none && row.stop != Stop::kill) {
        // A stop says in one line how long the run took and what it kept.
        EXPECT_EQ(firstLine.rfind("vishost: stopped after ", 0), 0u) << err;
        EXPECT_NE(firstLine.find(" s: wrote " + out + ": "), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else if (says.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(firstLine.rfind("vishost: ", 0), 0u) << err;
        EXPECT_NE(firstLine.find(says), std::string::npos) << err;
    }

    if (!toStdout) {
        switch (row.left) {
        case Left::whole:
            EXPECT_EQ(wholeExport(path, row.stop != Stop::none, rowFps(row)), "");
            break;
        case Left::wholeOrAbsent:
            if (written) {
                EXPECT_EQ(wholeExport(path, true), "");
            } else {
                EXPECT_TRUE(olderIntact(path, isFolder));
            }
            break;
        case Left::old:
            EXPECT_TRUE(olderIntact(path, isFolder)) << "the older output was touched";
            break;
        case Left::absent:
            EXPECT_FALSE(fs::exists(path));
            break;
        }
    }
    if (!toStdout) {
        EXPECT_EQ(namesIn(where), std::vector<std::string>{out}) << "temporaries were left";
    }
    EXPECT_EQ(namesIn(tmpdir), std::vector<std::string>{}) << "temporaries were left";
    if (row.stdoutTo == Stdout::file) {
        EXPECT_EQ(fs::file_size(stdoutPath), 0u);
    }
    if (port != 0) {
        // Nothing connected to the port the name spells.
        EXPECT_LT(accept(listener, nullptr, nullptr), 0);
        EXPECT_EQ(errno, EAGAIN);
    }
    close(listener);
}

// clang-format off
const Row rows[] = {
    // Names are local files, whatever ffmpeg would make of them.
    {.name = "tcp_name", .out = "tcp:127.0.0.1:PORT.webm", .args = {"MUSIC", "--frames", "80"}},
    {.name = "pipe_name", .out = "pipe:x.gif", .args = {"--frames", "40"}},
    {.name = "dash_name", .out = "-x.mp4", .args = {"MUSIC", "--frames", "80"}},
    // Full and read-only disks, readers that stop reading.
    {.name = "stdout_to_dev_full", .out = "-", .args = {"--frames", "20"},
     .stdoutTo = Stdout::devFull, .exitCode = 1, .says = "standard output: No space left on device",
     .left = Left::absent},
    {.name = "stdout_reader_closes", .out = "-", .args = {"--frames", "200"},
     .stdoutTo = Stdout::closedAfter1000, .exitCode = 1,
     .says = "standard output: the reader closed the pipe", .left = Left::absent},
    {.name = "raw_on_full_disk", .out = "a.rgb", .args = {"--frames", "40"},
     .place = Place::tinyDisk, .exitCode = 1, .says = "No space left on device", .left = Left::old},
    {.name = "folder_on_full_disk", .out = "frames", .args = {"--frames", "40"},
     .place = Place::tinyDisk, .exitCode = 1, .says = "No space left on device", .left = Left::old},
    {.name = "mp4_on_full_disk", .out = "a.mp4", .args = {"MUSIC", "--frames", "400"},
     .place = Place::tinyDisk, .exitCode = 1, .says = "No space left on device", .left = Left::old},
    {.name = "webm_on_full_disk", .out = "a.webm", .args = {"MUSIC", "--frames", "400"},
     .place = Place::tinyDisk, .exitCode = 1, .says = "No space left on device", .left = Left::old},
    {.name = "gif_on_full_disk", .out = "a.gif", .args = {"--frames", "200"},
     .place = Place::tinyDisk, .exitCode = 1, .says = "No space left on device", .left = Left::old},
    {.name = "gif_frames_beyond_free_space", .out = "a.gif", .args = {"--frames", "400"},
     .place = Place::tinyTmpdir, .exitCode = 1, .says = "the GIF's frames need", .left = Left::old},
    {.name = "gif_beyond_its_limit", .out = "a.gif", .args = {"--frames", "2401"}, .exitCode = 2,
     .says = "a GIF holds at most 2400 frames", .left = Left::old},
    {.name = "read_only_folder", .out = "a.mp4", .args = {"--frames", "20"},
     .place = Place::readOnly, .exitCode = 2, .says = "cannot write here", .left = Left::old},
    // Stops: what was written so far, finished.
    {.name = "interrupt_mp4", .out = "a.mp4", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::interrupt, .stopAfter = 200000, .exitCode = 130},
    {.name = "terminate_mp4", .out = "a.mp4", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::terminate, .stopAfter = 200000, .exitCode = 143},
    // Just after the header, while the encoder still holds every frame it was given.
    {.name = "interrupt_mp4_after_header", .out = "a.mp4", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::interrupt, .stopAfter = 1, .exitCode = 130},
    {.name = "interrupt_mp4_in_padding", .out = "a.mp4",
     .args = {"SHORT", "--frames", "100000000"}, .stop = Stop::interrupt, .stopAfter = 200000,
     .exitCode = 130},
    // Rates where the frames or the sound once waited for the other in ffmpeg's pipes.
    {.name = "interrupt_mp4_at_10_fps", .out = "a.mp4",
     .args = {"MUSIC", "--fps", "10", "--frames", "100000"}, .stop = Stop::interrupt,
     .stopAfter = 200000, .exitCode = 130},
    {.name = "interrupt_mp4_at_1000_fps", .out = "a.mp4",
     .args = {"MUSIC", "--fps", "1000", "--frames", "1000000"}, .stop = Stop::interrupt,
     .stopAfter = 200000, .exitCode = 130},
    {.name = "interrupt_webm", .out = "a.webm", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::interrupt, .stopAfter = 100000, .exitCode = 130},
    {.name = "interrupt_mov", .out = "a.mov", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::interrupt, .stopAfter = 200000, .exitCode = 130},
    {.name = "terminate_mkv_h265", .out = "a.mkv",
     .args = {"MUSIC", "--video-codec", "h265", "--frames", "100000"}, .stop = Stop::terminate,
     .stopAfter = 100000, .exitCode = 143},
    {.name = "interrupt_raw", .out = "a.rgb", .args = {"--frames", "10000000"},
     .stop = Stop::interrupt, .stopAfter = 2 * rawFrameBytes, .exitCode = 130},
    {.name = "interrupt_folder", .out = "frames", .args = {"--frames", "10000000"},
     .stop = Stop::interrupt, .stopAfter = 300000, .exitCode = 130},
    {.name = "interrupt_gif", .out = "a.gif", .args = {"--frames", "2400"},
     .stop = Stop::interrupt, .stopAfter = gifFrameBytes * 20, .exitCode = 130,
     .left = Left::wholeOrAbsent},
    // Kills: nothing is left.
    {.name = "kill_mp4", .out = "a.mp4", .args = {"MUSIC", "--frames", "100000"},
     .stop = Stop::kill, .stopAfter = 200000, .exitCode = 128 + SIGKILL, .left = Left::old},
    {.name = "kill_gif", .out = "a.gif", .args = {"--frames", "2400"}, .stop = Stop::kill,
     .stopAfter = gifFrameBytes * 20, .exitCode = 128 + SIGKILL, .left = Left::old},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, HostileExport, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// Runs vishost in `folder` to its end; its exit code.
int exportIn(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {ORLAVO_PATH};
    all.insert(all.end(), args.begin(), args.end());
    ProgramProcess host({all, folder, folder});
    return host.wait();
}

class Exports : public testing::Test {
  protected:
    void SetUp() override {
        // A skip here keeps the test's body from running but not TearDown(), which therefore has
        // to cope with an empty folder name.
        if (const std::string why = missingTools(); !why.empty()) GTEST_SKIP() << why;
        // Named after the running test, so that no two tests share a folder.
        folder = freshFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    std::string folder;
};

TEST_F(Exports, ParallelRunsToOnePathLeaveOneWholeFile) {
    const std::string music = sounds() + "/music.wav";
    ASSERT_EQ(exportIn(folder, {music, "--frames", "60", "--out", "music.rgb"}), 0);
    ASSERT_EQ(exportIn(folder, {"--frames", "90", "--out", "demo.rgb"}), 0);
    const std::string music60 = vis::test::readFile(folder + "/music.rgb"),
                      demo90 = vis::test::readFile(folder + "/demo.rgb");
    ASSERT_NE(music60.substr(0, rawFrameBytes * 60), demo90.substr(0, rawFrameBytes * 60));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ProgramProcess a(
            {{ORLAVO_PATH, music, "--frames", "60", "--out", "shared.rgb"}, folder, folder});
        ProgramProcess b({{ORLAVO_PATH, "--frames", "90", "--out", "shared.rgb"}, folder, folder});
        EXPECT_EQ(a.wait(), 0) << a.err();
        EXPECT_EQ(b.wait(), 0) << b.err();
        const std::string shared = vis::test::readFile(folder + "/shared.rgb");
        EXPECT_TRUE(shared == music60 || shared == demo90)
            << "a mix of " << shared.size() / rawFrameBytes << " frames";
        EXPECT_EQ(namesIn(folder),
                  (std::vector<std::string>{"demo.rgb", "music.rgb", "shared.rgb"}));
    }
}

TEST_F(Exports, FolderOverAnOlderLongerOneHoldsOnlyTheNewFrames) {
    ASSERT_EQ(exportIn(folder, {"--frames", "30", "--out", "frames"}), 0);
    fs::permissions(folder + "/frames",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(exportIn(folder, {sounds() + "/music.wav", "--frames", "10", "--out", "frames"}), 0);
    ASSERT_EQ(exportIn(folder, {sounds() + "/music.wav", "--frames", "10", "--out", "fresh/"}), 0);
    const auto names = namesIn(folder + "/frames");
    ASSERT_EQ(names, namesIn(folder + "/fresh"));
    EXPECT_EQ(names.size(), 10u);
    for (const auto& name : names)
        EXPECT_EQ(vis::test::readFile(folder + "/frames/" + name),
                  vis::test::readFile(folder + "/fresh/" + name))
            << name;
    EXPECT_EQ(fs::status(folder + "/frames").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // A folder that holds something else is no export to replace.
    std::ofstream(folder + "/frames/notes.txt") << "mine";
    ProgramProcess refused({{ORLAVO_PATH, "--frames", "5", "--out", "frames"}, folder, folder});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_NE(refused.err().find("holds other files than numbered frames"), std::string::npos)
        << refused.err();
    EXPECT_EQ(namesIn(folder + "/frames").size(), 11u);
}

// The flyers draw from the seed; the same seed, sound and options give the same bytes in every
// format (no random identifiers, times or encoder versions in the files). Where the sanitizer's
// runtime gives the plug-ins time() the seed cannot reach them: the jets, which draw no random
// figures, still show that the files repeat.
TEST_F(Exports, SameSeedSameBytesInEveryFormat) {
    const std::string music = sounds() + "/music.wav";
    const std::string plugin = sanitizerOwnsTime() ? ORLAVO_PATH : ZEPHRIN_PATH;
    const std::vector<std::vector<std::string>> choices = {
        {"a.mp4"},
        {"a.mov"},
        {"a.mkv", "--video-codec", "h265", "--audio-codec", "opus"},
        {"a.webm"},
        {"a.gif"}};
    for (const auto& choice : choices) {
        const std::string name = choice.front();
        SCOPED_TRACE(name);
        std::string first;
        for (const char* run : {"1-", "2-"}) {
            std::vector<std::string> args = {
                plugin,   music,     "--module", sanitizerOwnsTime() ? "0" : "1",
                "--seed", "7",       "--frames", "30",
                "--out",  run + name};
            args.insert(args.end(), choice.begin() + 1, choice.end());
            ProgramProcess host({args, folder, folder});
            ASSERT_EQ(host.wait(), 0) << host.err();
        }
        const std::string one = vis::test::readFile(folder + "/1-" + name),
                          two = vis::test::readFile(folder + "/2-" + name);
        EXPECT_GT(one.size(), 1000u);
        EXPECT_TRUE(one == two) << "the two runs differ";
    }
}

TEST_F(Exports, ReplacedFileKeepsItsModeAndItsLink) {
    std::ofstream(folder + "/target.png") << "older";
    // Mode 0640, which the new content must take over from the file it replaces.
    fs::permissions(folder + "/target.png",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, so it is looked up from the folder that holds the link.
    fs::create_symlink("target.png", folder + "/link.png");
    ASSERT_EQ(exportIn(folder, {"--frames", "3", "--out", "link.png"}), 0);
    // Renaming a finished file onto the link's own name would have turned the link into a plain
    // file and left the target as it was.
    EXPECT_TRUE(fs::is_symlink(folder + "/link.png"));
    EXPECT_TRUE(readablePng(folder + "/target.png"));
    EXPECT_EQ(fs::status(folder + "/target.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(Exports, KilledFolderExportIsSweptByTheNextRun) {
    adoptOrphans();
    ProgramProcess killed({{ORLAVO_PATH, "--frames", "100000", "--out", "frames"}, folder, folder});
    // The frames so far sit in a hidden folder beside the final one.
    std::string hidden;
    for (int wait = 0; wait < 6000 && hidden.empty(); ++wait) {
        for (const auto& name : namesIn(folder))
            if (name.rfind(".vishost-", 0) == 0 && namesIn(folder + "/" + name).size() >= 3)
                hidden = name;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(hidden.empty()) << "no frames were written";
    killed.signalGroup(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(folder + "/" + hidden)) << "nothing was left to sweep";

    ASSERT_EQ(exportIn(folder, {"--frames", "3", "--out", "last.png"}), 0);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"last.png"});
}

} // namespace
} // namespace vishost::test
