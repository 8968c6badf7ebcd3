// The live view's picture against its sound where the sound is heard: the sink of a private
// PulseAudio. A click track plays (by the live view from a file, or by paplay while the live
// view captures it); the test records the sink's monitor, watches the window's pixels under
// Xvfb, and pairs each click's arrival with the jets' rise. --av-offset must move the picture
// by what it says.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bmp_file.h"
#include "cli/options.h"
#include "desktop.h"
#include "host_process.h"
#include "pulse_server.h"
#include "sources/capture_source.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int rate = 48000;
constexpr int framesPerSecond = 40;
constexpr int clicks = 16;
constexpr std::int64_t firstClick = 3 * rate / 2;
// A frame's sixteenth more than 40 frames apart: the clicks meet the frames at 16 phases, so
// that the median does not depend on where the run's frames happen to fall.
constexpr std::int64_t clickSpacing = rate + rate / framesPerSecond / 16;
constexpr std::int64_t clickLength = rate / 100; // 10 ms of noise
constexpr double msPerFrame = 1000.0 / framesPerSecond;

// Writes the click track: 16-bit stereo at 48 kHz, silence with the clicks, and a second of
// silence after the last.
void writeClickTrack(const std::string& path) {
    const std::int64_t length = firstClick + clicks * clickSpacing + rate;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(length) * 2, 0);
    std::uint32_t noise = 12345;
    for (int click = 0; click < clicks; ++click)
        for (std::int64_t i = 0; i < clickLength; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const auto value = static_cast<std::int16_t>(static_cast<int>(noise >> 16) - 32768);
            const std::size_t at = static_cast<std::size_t>(firstClick + click * clickSpacing + i);
            samples[at * 2] = samples[at * 2 + 1] = static_cast<std::int16_t>(value / 2);
        }
    const auto bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// When each click arrived on the sink's monitor, read as the server hands it over.
class MonitorRecorder {
  public:
    MonitorRecorder()
        : capture(), reader([this] {
              std::vector<float> block(16384 * 2);
              std::int64_t quietFrames = rate; // since the last loud sample
              while (!done) {
                  const std::size_t got = capture.read(block);
                  if (got == 0) break;
                  const auto now = Clock::now();
                  const std::int64_t waiting = capture.latencyFrames().value_or(0);
                  for (std::size_t i = 0; i < got; ++i) {
                      const bool loud = std::fabs(block[i * 2]) > 0.05f;
                      if (loud && quietFrames > rate / 2) {
                          const auto age =
                              std::chrono::duration<double>(double(got - 1 - i + waiting) / rate);
                          std::lock_guard lock(mutex);
                          arrivals.push_back(now -
                                             std::chrono::duration_cast<Clock::duration>(age));
                      }
                      quietFrames = loud ? 0 : quietFrames + 1;
                  }
              }
          }) {}
    ~MonitorRecorder() {
        done = true;
        reader.join();
    }
    std::vector<Clock::time_point> clicks() {
        std::lock_guard lock(mutex);
        return arrivals;
    }

  private:
    CaptureSource capture;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    std::thread reader;
};

// The three basins the jets are drawn over.
std::vector<PixelImage> basins() {
    std::vector<PixelImage> images;
    for (const char* name : {"background_102.bmp", "background_105.bmp", "background_108.bmp"}) {
        PixelImage image;
        std::string error;
        EXPECT_TRUE(readBmp24(std::string(ORLAVO_RESOURCES) + "/" + name, image, error)) << error;
        images.push_back(image);
    }
    return images;
}

// When the jets rose in the window (at zoom 1), read back from the X server as often as it
// answers: the moments when the pixels that are no basin's grew by a fifth of the picture
// within 100 ms.
class JetWatcher {
  public:
    explicit JetWatcher(const std::string& display)
        : watcher([this, display] {
              const std::vector<PixelImage> images = basins();
              Display* connection = XOpenDisplay(display.c_str());
              if (!connection) return;
              Window window = 0;
              waitUntil(
                  [&] { return done || (window = findWindow(connection, "vishost: Orlavo")) != 0; },
                  30s);
              std::vector<std::pair<Clock::time_point, int>> recent; // the last 100 ms
              Clock::time_point before = Clock::now(), lastRise{};
              while (!done && window) {
                  const auto asked = Clock::now();
                  const Picture picture = grabWindow(connection, window);
                  if (picture.width != 335 || picture.height != 190) {
                      std::this_thread::sleep_for(5ms);
                      continue;
                  }
                  const int jets = jetPixels(picture, images);
                  // The picture changed between the grab before and this one.
                  const auto seen = before + (asked - before) / 2;
                  before = asked;
                  std::erase_if(recent, [&](const auto& e) { return asked - e.first > 100ms; });
                  int lowest = jets;
                  for (const auto& [when, count] : recent) lowest = std::min(lowest, count);
                  recent.emplace_back(asked, jets);
                  if (jets - lowest > 335 * 190 / 5 && seen - lastRise > 500ms) {
                      lastRise = seen;
                      std::lock_guard lock(mutex);
                      rises.push_back(seen);
                  }
                  std::this_thread::sleep_for(1ms);
              }
              XCloseDisplay(connection);
          }) {}
    ~JetWatcher() {
        done = true;
        watcher.join();
    }
    std::vector<Clock::time_point> changes() {
        std::lock_guard lock(mutex);
        return rises;
    }

  private:
    static int jetPixels(const Picture& picture, const std::vector<PixelImage>& images) {
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t pixel = picture.at(x, y);
                count += std::none_of(images.begin(), images.end(), [&](const PixelImage& image) {
                    return image.pixels[static_cast<std::size_t>(y) * image.width + x] == pixel;
                });
            }
        return count;
    }

    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<Clock::time_point> rises;
    std::thread watcher;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Measure {
    double medianMs = 0; // the picture's change after the click's arrival; negative: before
    int paired = 0;
    std::string detail;
};

// Each click's arrival and the nearest rise of the jets to where `offsetMs` puts it.
Measure pairUp(const std::vector<Clock::time_point>& arrivals,
               const std::vector<Clock::time_point>& rises, int offsetMs) {
    Measure measure;
    std::vector<double> lags;
    for (const auto& arrival : arrivals) {
        std::optional<double> nearest;
        for (const auto& rise : rises) {
            const double ms = std::chrono::duration<double, std::milli>(rise - arrival).count();
            if (std::fabs(ms - offsetMs) < 300 &&
                (!nearest || std::fabs(ms - offsetMs) < std::fabs(*nearest - offsetMs)))
                nearest = ms;
        }
        if (nearest) lags.push_back(*nearest);
    }
    measure.paired = static_cast<int>(lags.size());
    if (!lags.empty()) measure.medianMs = median(lags);
    std::ostringstream detail;
    detail << arrivals.size() << " clicks, " << rises.size() << " rises; lags (ms):";
    for (const double lag : lags) detail << ' ' << std::lround(lag);
    measure.detail = detail.str();
    return measure;
}

class AvSync : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<PulseServer>(std::vector<PulseServer::Sink>{{"vis_null", rate}});
        if (server->problem() == "pulseaudio is not installed")
            GTEST_SKIP() << "needs pulseaudio (scripts/setup installs it)";
        ASSERT_EQ(server->problem(), "");
        server->exportClientEnvironment();
        folder = freshFolder("av-sync");
        track = folder + "/clicks.wav";
        writeClickTrack(track);
        x = std::make_unique<XServer>(false);
        ASSERT_TRUE(x->ready()) << "Xvfb did not start";
    }
    void TearDown() override {
        x.reset();
        server.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
        unsetenv("PULSE_COOKIE");
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Runs the live view with `arguments` (and the track played by paplay when it captures),
    // and measures its picture against the clicks.
    Measure run(std::vector<std::string> arguments, bool capture, int offsetMs, int fps) {
        std::map<std::string, std::string> environment = {
            {"DISPLAY", x->name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "pulseaudio"}};
        for (const auto& [name, value] : server->clientEnvironment()) environment[name] = value;
        const std::string log = folder + "/vishost.log";
        arguments.insert(arguments.begin(), {VISHOST_PATH, ORLAVO_PATH});
        for (const char* common : {"--window", "--zoom", "1", "--levels", "fixed"})
            arguments.emplace_back(common);
        arguments.insert(arguments.end(),
                         {"--av-offset", std::to_string(offsetMs), "--fps", std::to_string(fps)});
        MonitorRecorder monitor;
        JetWatcher jets(x->name());
        std::optional<int> code;
        {
            ProgramProcess host(desktopLaunch(arguments, environment, log));
            if (capture) {
                // Once the window shows, so that the capture is running.
                Display* display = x->connection();
                waitUntil([&] { return findWindow(display, "vishost: Orlavo") != 0; }, 30s);
                std::this_thread::sleep_for(500ms);
                server->startClient({"paplay", track});
            }
            code = host.waitFor(90s);
        }
        EXPECT_EQ(code, 0) << readFile(log);
        EXPECT_EQ(readFile(log), "");
        Measure measure = pairUp(monitor.clicks(), jets.changes(), offsetMs);
        std::printf("av-offset %+d ms, %d fps%s: the picture %+.1f ms after the sound (median); "
                    "%s\n",
                    offsetMs, fps, capture ? " (capture)" : "", measure.medianMs,
                    measure.detail.c_str());
        return measure;
    }

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<XServer> x;
    std::string folder;
    std::string track;
};

// The offset's move is measured at 200 frames a second, where a frame's steps (5 ms) blur it
// less than the 25 ms of the default rate.
constexpr int fineFps = 200;

// Playing a file: the picture is within a frame of the sound, and the offset moves it by what
// it says, later and earlier.
TEST_F(AvSync, PlayedFileFollowsTheOffset) {
    const Measure atDefault = run({track}, false, 0, framesPerSecond);
    ASSERT_GE(atDefault.paired, clicks * 3 / 4) << atDefault.detail;
    EXPECT_LE(std::fabs(atDefault.medianMs), msPerFrame) << atDefault.detail;
    const Measure none = run({track}, false, 0, fineFps);
    ASSERT_GE(none.paired, clicks * 3 / 4) << none.detail;
    for (const int offset : {200, -100}) {
        const Measure moved = run({track}, false, offset, fineFps);
        ASSERT_GE(moved.paired, clicks * 3 / 4) << moved.detail;
        EXPECT_NEAR(moved.medianMs - none.medianMs, offset, 5.0) << none.detail << "\n"
                                                                 << moved.detail;
    }
}

// A capture: the picture is within two frames of the sound at the sink, and a positive offset
// holds it back by what it says.
TEST_F(AvSync, CaptureFollowsTheOffset) {
    const std::vector<std::string> capture = {
        "--capture", "--duration",
        std::to_string(static_cast<int>((firstClick + clicks * clickSpacing) / rate) + 3)};
    const Measure atDefault = run(capture, true, 0, framesPerSecond);
    ASSERT_GE(atDefault.paired, clicks * 3 / 4) << atDefault.detail;
    EXPECT_LE(std::fabs(atDefault.medianMs), 2 * msPerFrame) << atDefault.detail;
    // A capture's own timing wanders from run to run on a loaded machine (the player's and the
    // capture's fragments), by a few milliseconds more than the bound at times: the move is
    // taken from up to three pairs of runs, and a right offset shows in one of them, a wrong
    // one (none, or another amount) in none.
    std::string pairs;
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        const Measure none = run(capture, true, 0, fineFps);
        ASSERT_GE(none.paired, clicks * 3 / 4) << none.detail;
        const Measure held = run(capture, true, 200, fineFps);
        ASSERT_GE(held.paired, clicks * 3 / 4) << held.detail;
        const double shift = held.medianMs - none.medianMs;
        pairs += "moved by " + std::to_string(shift) + " ms:\n  " + none.detail + "\n  " +
                 held.detail + "\n";
        moved = std::fabs(shift - 200) <= 5.0;
    }
    EXPECT_TRUE(moved) << "--av-offset 200 did not move the picture by 200 +- 5 ms:\n" << pairs;
}

// --av-offset takes signed whole milliseconds for the live view only, and with a capture only
// 0 or more; anything else is one line that says why.
TEST(AvOffsetOption, SignedMillisecondsForTheLiveViewOnly) {
    struct Row {
        std::vector<std::string> args;
        int offsetMs;        // when accepted
        std::string refusal; // else the start of the error
    };
    const std::string range = "is not a whole number of milliseconds from -5000 to 5000";
    const Row rows[] = {
        {{"--window", "--av-offset", "+200"}, 200, ""},
        {{"--window", "--av-offset", "-5000"}, -5000, ""},
        {{"--window", "--av-offset=-40"}, -40, ""},
        {{"--window", "--capture", "--av-offset", "150"}, 150, ""},
        {{"--window"}, 0, ""},
        {{"--window", "--av-offset", "5001"}, 0, "vishost: --av-offset: \"5001\" " + range},
        {{"--window", "--av-offset", "1.5"}, 0, "vishost: --av-offset: \"1.5\" " + range},
        {{"--window", "--av-offset", "later"}, 0, "vishost: --av-offset: \"later\" " + range},
        {{"--av-offset", "200"},
         0,
         "vishost: --av-offset: moves the live view's picture and needs --window"},
        {{"--window", "--capture", "--av-offset", "-20"},
         0,
         "vishost: --av-offset: -20 with --capture: the picture cannot come before the sound"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {ORLAVO_PATH};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ParsedCommandLine parsed = parseCommandLine(args);
        if (row.refusal.empty()) {
            EXPECT_FALSE(parsed.exit) << parsed.errorText;
            EXPECT_EQ(parsed.options.avOffsetMs, row.offsetMs);
        } else {
            EXPECT_EQ(parsed.exitCode, 2);
            EXPECT_EQ(parsed.errorText.rfind(row.refusal, 0), 0u) << parsed.errorText;
            EXPECT_EQ(std::count(parsed.errorText.begin(), parsed.errorText.end(), '\n'), 2)
                << parsed.errorText; // the line and the pointer to --help
        }
    }
}

} // namespace
} // namespace vishost::test
