// The capture of what the system plays, against a real PulseAudio server of the test's own:
// sound played into its null sinks by paplay (files ffmpeg made from recorded music and tones)
// or by a playback stream of the test, read back through the sinks' monitors.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "analysis/spectrum.h"
#include "desktop.h"
#include "errors.h"
#include "export_process.h"
#include "ffprobe.h"
#include "host_process.h"
#include "pulse_server.h"
#include "recorded_music.h"
#include "session.h"
#include "shell_command.h"
#include "sources/capture_source.h"
#include "stop_signal.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string music = vis::test::recordedTrack("frontiers");

// Asks for a stop when the test's reading has not finished within `limit`: a capture that
// hangs then ends its read (as it must at a stop) and the test fails instead of stalling.
class StopAfter {
  public:
    explicit StopAfter(std::chrono::milliseconds limit)
        : watcher([this, limit] {
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, limit, [this] { return done; })) requestStop(SIGTERM);
          }) {}
    ~StopAfter() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};

double rms(const std::vector<float>& samples, std::size_t first, std::size_t count) {
    double sum = 0;
    for (std::size_t i = first; i < first + count; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

// The first sample (interleaved index) whose magnitude passes `threshold`, or npos.
std::size_t firstAbove(const std::vector<float>& samples, float threshold, std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) return i;
    return std::string::npos;
}

// Interleaved floats of a raw f32le file.
std::vector<float> readFloats(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

class Capture : public testing::Test {
  protected:
    void SetUp() override {
        installStopHandlers();
        resetStop();
        folder = freshFolder("capture");
    }
    void TearDown() override {
        server.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
        unsetenv("PULSE_COOKIE");
        resetStop();
        fs::remove_all(folder);
    }

    // Starts the test's server with `sinks` and points this process's clients at it; false
    // (the test then skips or fails) when it cannot run.
    bool startServer(const std::vector<PulseServer::Sink>& sinks) {
        server = std::make_unique<PulseServer>(sinks);
        if (server->problem() == "pulseaudio is not installed") {
            skipReason = "needs pulseaudio (scripts/setup installs it)";
            return false;
        }
        if (!server->problem().empty()) {
            ADD_FAILURE() << server->problem();
            return false;
        }
        server->exportClientEnvironment();
        return true;
    }

    // Makes `name` in the test's folder with ffmpeg; empty when ffmpeg is missing.
    std::string ffmpegMakes(const std::string& name, const std::string& arguments) {
        const std::string path = folder + "/" + name;
        if (!vis::test::commandSucceeds("ffmpeg -nostdin -v error -y " + arguments + " '" + path +
                                        "'"))
            return "";
        return path;
    }

    // Reads `frames` frames in blocks of `blockFrames`, or less if the capture ends.
    static std::vector<float> captureFrames(CaptureSource& capture, std::int64_t frames,
                                            std::size_t blockFrames) {
        std::vector<float> samples;
        std::vector<float> block(blockFrames * 2);
        StopAfter bound(20s);
        while (static_cast<std::int64_t>(samples.size() / 2) < frames) {
            const std::size_t got = capture.read(block);
            if (got == 0) break;
            samples.insert(samples.end(), block.begin(), block.begin() + got * 2);
        }
        return samples;
    }

    std::string folder;
    std::string skipReason;
    std::unique_ptr<PulseServer> server;
};

#define START_SERVER(...)                                                                          \
    if (!startServer(__VA_ARGS__)) {                                                               \
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;                                       \
        return;                                                                                    \
    }

const std::vector<PulseServer::Sink> twoSinks = {{"vis_null", 48000}, {"vis_other", 44100}};

struct SourceRow {
    std::string source; // what --capture is given; "" for the default monitor
    std::string sink;   // the null sink it captures
    int rate;
    std::size_t blockFrames; // how much each read may return
};

const std::vector<SourceRow> sourceRows = {
    {"", "vis_null", 48000, 333},
    {"vis_other.monitor", "vis_other", 44100, 4096},
};

// A tone played into the sink arrives at the source's own rate, at its frequency's band and at
// its level, in both channels.
TEST_F(Capture, ToneArrivesAtItsBandAndLevel) {
    START_SERVER(twoSinks);
    constexpr double hz = 1500;
    for (const SourceRow& row : sourceRows) {
        SCOPED_TRACE(row.sink);
        const std::string wav =
            ffmpegMakes(row.sink + ".wav",
                        "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1500*t)|0.5*sin(2*PI*1500*t):s=" +
                            std::to_string(row.rate) + ":d=2' -c:a pcm_s16le");
        if (wav.empty()) GTEST_SKIP() << "needs ffmpeg";
        CaptureSource capture(row.source);
        EXPECT_EQ(capture.sampleRate(), row.rate);
        EXPECT_NE(capture.name().find(row.sink + ".monitor"), std::string::npos) << capture.name();
        server->startClient({"paplay", "--device=" + row.sink, wav});
        const std::vector<float> samples =
            captureFrames(capture, 3 * row.rate / 2, row.blockFrames);
        const std::size_t start = firstAbove(samples, 0.1f);
        ASSERT_NE(start, std::string::npos) << "the tone never arrived";
        const std::size_t first = (start / 2 + row.rate / 2) * 2; // half a second in
        ASSERT_LT(first + std::size_t(row.rate), samples.size());
        EXPECT_NEAR(rms(samples, first, std::size_t(row.rate)), 0.5 / std::sqrt(2.0), 0.005);

        SpectrumSettings settings;
        settings.levels = LevelMode::fixed;
        SpectrumAnalyser analyser(row.rate, settings);
        unsigned char spectrum[2][spectrumBands];
        analyser.analyse(samples.data(), std::int64_t(samples.size() / 2), std::int64_t(first / 2),
                         spectrum);
        int nearest = 0;
        for (int band = 0; band < spanBands; ++band)
            if (std::fabs(analyser.bandFrequency(band) - hz) <
                std::fabs(analyser.bandFrequency(nearest) - hz))
                nearest = band;
        for (int channel = 0; channel < 2; ++channel) {
            const auto* values = spectrum[channel];
            const int loudest = int(std::max_element(values, values + spanBands) - values);
            EXPECT_LE(std::abs(loudest - nearest), 1) << "channel " << channel;
            EXPECT_EQ(values[loudest], 255) << "channel " << channel; // -9 dB is over the ceiling
        }
    }
}

// Recorded music played by paplay comes back sample for sample: nothing lost between
// fragments, nothing repeated, whatever the size of the reads.
TEST_F(Capture, RecordedMusicComesBackSampleForSample) {
    if (!fs::exists(music)) GTEST_SKIP() << "needs the asc-music package";
    START_SERVER(twoSinks);
    for (const SourceRow& row : sourceRows) {
        SCOPED_TRACE(row.sink);
        const std::string rate = std::to_string(row.rate);
        const std::string wav = ffmpegMakes(row.sink + ".wav", "-ss 30 -t 3 -i " + music + " -ar " +
                                                                   rate + " -ac 2 -c:a pcm_s16le");
        if (wav.empty()) GTEST_SKIP() << "needs ffmpeg";
        const std::vector<float> played =
            readFloats(ffmpegMakes(row.sink + ".f32", "-i " + wav + " -f f32le -c:a pcm_f32le"));
        ASSERT_GT(played.size(), std::size_t(2 * row.rate)) << "ffmpeg made no excerpt";
        CaptureSource capture(row.source);
        server->startClient({"paplay", "--device=" + row.sink, wav});
        const std::vector<float> captured =
            captureFrames(capture, 7 * row.rate / 2, row.blockFrames); // 3 s and the start-up
        // The sink's monitor starts sending once the sink runs, with or before the music: the
        // music's first sound lines the two up, and everything after it must follow.
        ASSERT_NE(firstAbove(played, 0), std::string::npos) << "the excerpt is silent";
        const std::size_t sounded = firstAbove(played, 0) / 2 * 2;
        std::size_t heard = std::string::npos;
        for (std::size_t at = 0; at + 128 <= captured.size() && heard == std::string::npos; at += 2)
            if (std::equal(played.begin() + sounded, played.begin() + sounded + 128,
                           captured.begin() + at))
                heard = at;
        ASSERT_NE(heard, std::string::npos) << "the music's start is not in the capture";
        const std::size_t rest = played.size() - sounded;
        ASSERT_LE(heard + rest, captured.size()) << "the capture ended early";
        std::size_t differing = 0;
        std::size_t firstDifference = 0;
        for (std::size_t i = 0; i < rest; ++i)
            if (captured[heard + i] != played[sounded + i] && differing++ == 0) firstDifference = i;
        EXPECT_EQ(differing, 0u) << "first at frame " << firstDifference / 2 << " of " << rest / 2;
    }
}

// A playback stream of the test's own, writing silence and then a burst: how long from the
// burst's write to the read that first returns it.
TEST_F(Capture, BurstReachesTheReaderWithinAFewFragments) {
    START_SERVER({{"vis_null", 48000}});
    constexpr int rate = 48000;
    constexpr int bursts = 12;
    CaptureSource capture;

    std::vector<Clock::time_point> written;
    std::vector<double> queuedMs; // what the playback stream held ahead of each burst
    std::atomic<bool> playing{true};
    std::thread player([&] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
        attributes.tlength = rate / 100 * 8; // 10 ms
        attributes.fragsize = std::uint32_t(-1);
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "vis-test", PA_STREAM_PLAYBACK, "vis_null",
                                          "burst", &spec, nullptr, &attributes, &error);
        if (!stream) {
            ADD_FAILURE() << "playback: " << pa_strerror(error);
            playing = false;
            return;
        }
        const std::vector<float> quiet(rate / 200 * 2, 0.0f); // 5 ms
        const std::vector<float> loud(rate / 25 * 2, 0.5f);   // 40 ms
        const auto play = [&](const std::vector<float>& samples) {
            return pa_simple_write(stream, samples.data(), samples.size() * sizeof(float),
                                   &error) == 0;
        };
        bool fine = true;
        for (int burst = 0; burst < bursts && fine; ++burst) {
            for (int i = 0; i < 60 && fine; ++i) fine = play(quiet); // 300 ms
            queuedMs.push_back(double(pa_simple_get_latency(stream, &error)) / 1000.0);
            written.push_back(Clock::now());
            fine = fine && play(loud);
        }
        for (int i = 0; i < 60 && fine; ++i) play(quiet);
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
        playing = false;
    });

    std::vector<Clock::time_point> arrived;
    std::vector<double> reportedMs;
    std::vector<float> block(4096 * 2);
    bool loud = false;
    {
        StopAfter bound(30s);
        while (playing || arrived.size() < written.size()) {
            const std::size_t got = capture.read(block);
            if (got == 0) break;
            const auto now = Clock::now();
            if (const auto latency = capture.latencyFrames())
                reportedMs.push_back(*latency * 1000.0 / rate);
            const auto end = block.begin() + got * 2;
            const bool any = std::any_of(block.begin(), end, [](float x) { return x > 0.25f; });
            // A burst that a loaded machine's playback split with a gap of silence is still one
            // burst: they come 340 ms apart.
            if (any && !loud && (arrived.empty() || now - arrived.back() > 150ms))
                arrived.push_back(now);
            loud =
                any || (loud && std::any_of(block.begin(), end, [](float x) { return x != 0.0f; }));
            if (!playing && arrived.size() >= written.size()) break;
        }
    }
    player.join();
    ASSERT_EQ(arrived.size(), written.size()) << "bursts missed";
    ASSERT_EQ(written.size(), std::size_t(bursts));

    std::vector<double> ms;
    std::vector<double> afterQueue;
    for (std::size_t i = 0; i < written.size(); ++i) {
        ms.push_back(std::chrono::duration<double, std::milli>(arrived[i] - written[i]).count());
        afterQueue.push_back(ms.back() - queuedMs[i]);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double fragmentMs = capture.fragmentFrames() * 1000.0 / rate;
    std::printf("capture: fragment %.1f ms granted; latency the server reports %.1f ms "
                "(median); burst to samples %.1f ms median, %.1f max; less the playback "
                "queue %.1f ms median\n",
                fragmentMs, reportedMs.empty() ? -1.0 : median(reportedMs), median(ms),
                *std::max_element(ms.begin(), ms.end()), median(afterQueue));
    RecordProperty("fragment_ms", std::to_string(fragmentMs));
    RecordProperty("burst_to_samples_median_ms", std::to_string(median(ms)));
    // Asked for 5 ms; the server's default would be about 2 s.
    EXPECT_LT(fragmentMs, 20.0);
    // A sound shows at most three frames (75 ms at 40 fps) after it reached the sink. The
    // median of the bursts is about 10 ms (the playback stream's own queue), also with four
    // cores kept busy; a few bursts delayed by a loaded machine do not move it.
    EXPECT_LT(median(ms), 75.0);
    ASSERT_FALSE(reportedMs.empty()) << "the server never reported the capture's latency";
}

// The server going away mid-read, or the captured sink with it, ends the read with one line
// within a bounded time.
TEST_F(Capture, ServerOrSourceGoingAwayEndsTheReadWithOneLine) {
    struct Row {
        std::string source;
        std::function<void(PulseServer&)> fault;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"", [](PulseServer& s) { s.kill(); }, "the sound server went away: "},
        {"vis_other.monitor",
         [](PulseServer& s) {
             s.runClient({"pactl", "unload-module", "module-null-sink"});
         },
         "the capture source vis_other.monitor went away: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        START_SERVER(twoSinks);
        CaptureSource capture(row.source);
        std::atomic<std::int64_t> frames{0};
        auto reading = std::async(std::launch::async, [&]() -> std::string {
            std::vector<float> block(1024);
            try {
                while (const std::size_t got = capture.read(block)) frames += got;
            } catch (const RuntimeFailure& failure) {
                return failure.what();
            }
            return "the read ended without an error";
        });
        // Some sound first (at most 10 s), so that the fault meets a running capture.
        for (int wait = 0; wait < 1000 && frames < capture.sampleRate() / 5; ++wait)
            std::this_thread::sleep_for(10ms);
        const auto faulted = Clock::now();
        row.fault(*server);
        const bool ended = reading.wait_for(5s) == std::future_status::ready;
        if (!ended) requestStop(SIGTERM); // so that the read ends and the test can report
        const std::string said = reading.get();
        const double seconds = std::chrono::duration<double>(Clock::now() - faulted).count();
        RecordProperty("fault_to_error_ms_" + std::to_string(&row - rows.data()),
                       std::to_string(seconds * 1000));
        EXPECT_TRUE(ended) << "the read went on " << seconds << " s after the fault";
        EXPECT_EQ(said.rfind(row.says, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
        resetStop();
    }
}

// A stop ends a read at once, whether sound is waiting or the server has frozen and sends none.
TEST_F(Capture, StopEndsTheReadEvenWhenTheServerFroze) {
    START_SERVER({{"vis_null", 48000}});
    CaptureSource capture;
    std::vector<float> block(512);
    ASSERT_GT(capture.read(block), 0u);
    std::this_thread::sleep_for(50ms); // sound waits in the stream
    requestStop(SIGINT);
    EXPECT_EQ(capture.read(block), 0u);
    EXPECT_TRUE(capture.stopped());

    resetStop();
    CaptureSource frozen;
    ASSERT_GT(frozen.read(block), 0u);
    server->freeze();
    auto reading = std::async(std::launch::async, [&] {
        while (frozen.read(block) > 0) {
        }
        return Clock::now();
    });
    EXPECT_EQ(reading.wait_for(300ms), std::future_status::timeout) << "read ended unasked";
    const auto asked = Clock::now();
    requestStop(SIGTERM);
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "the stop did not end it";
    EXPECT_LT(reading.get() - asked, 500ms);
    EXPECT_TRUE(frozen.stopped());
    server->thaw();
}

// Opening what cannot be captured: one line that says what to do, exit 2 through InputError.
TEST_F(Capture, OpeningWhatCannotBeCapturedIsOneClearLine) {
    struct Row {
        std::vector<PulseServer::Sink> sinks;
        std::string source;
        std::string says;
    };
    const std::vector<Row> rows = {
        {twoSinks, "no_such_source",
         "--capture no_such_source: the sound server has no such source; vishost "
         "--list-sources shows those it has"},
        {twoSinks, "vis_null", "--capture vis_null: the sound server has no such source"},
        {{}, "", "--capture: the sound server has no default output to capture; name a source"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        START_SERVER(row.sinks);
        try {
            CaptureSource capture(row.source);
            ADD_FAILURE() << "opened " << capture.name();
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(row.says, 0), 0u) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
    setenv("PULSE_SERVER", ("unix:" + folder + "/no-server").c_str(), 1);
    EXPECT_THROW(
        {
            try {
                CaptureSource capture;
            } catch (const InputError& error) {
                EXPECT_EQ(
                    std::string(error.what()),
                    "--capture: no sound server (PulseAudio or PipeWire) is running at unix:" +
                        folder + "/no-server: Connection refused");
                throw;
            }
        },
        InputError);
}

// vishost --list-sources: every source, one a line, the star on the monitor of the default
// output, which follows the server's default.
TEST_F(Capture, ListSourcesMarksTheMonitorOfTheDefaultOutput) {
    START_SERVER(twoSinks);
    HostRun run = runHost({"--list-sources"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "* vis_null.monitor: Monitor of vis_null, 48000 Hz (the monitor of the "
                       "default output, --capture's default; the default capture source)\n"
                       "  vis_other.monitor: Monitor of vis_other, 44100 Hz\n");

    ASSERT_EQ(server->runClient({"pactl", "set-default-sink", "vis_other"}), 0);
    run = runHost({"--list-sources"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '*'), 1) << run.out;
    EXPECT_NE(run.out.find("* vis_other.monitor: "), std::string::npos) << run.out;

    server->kill();
    run = runHost({"--list-sources"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vishost: --list-sources: no sound server (PulseAudio or PipeWire) "
                            "is running at unix:",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// The spectra a run handed to the plug-in (--spectrum-out): 1152 bytes a frame.
std::vector<std::string> spectrumFrames(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + 1152 <= bytes.size(); at += 1152)
        frames.push_back(bytes.substr(at, 1152));
    return frames;
}

// The band of the left channel's lower half that stands highest in a frame.
int strongestBand(const std::string& frame) {
    return static_cast<int>(std::max_element(frame.begin(), frame.begin() + 288,
                                             [](char a, char b) {
                                                 return static_cast<unsigned char>(a) <
                                                        static_cast<unsigned char>(b);
                                             }) -
                            frame.begin());
}

// The nearest band to `hz` at `rate`, as the analyser spaces them.
int bandOf(double hz, int rate) {
    SpectrumAnalyser analyser(rate, {});
    int nearest = 0;
    for (int band = 1; band < 288; ++band)
        if (std::abs(std::log(analyser.bandFrequency(band) / hz)) <
            std::abs(std::log(analyser.bandFrequency(nearest) / hz)))
            nearest = band;
    return nearest;
}

// vishost --capture --out: the picture of what plays, with the captured sound muxed in and
// the spectra showing it: a tone played into the default output stands at its band.
TEST_F(Capture, ExportOfWhatPlaysHoldsItsPictureItsSoundAndItsSpectrum) {
    START_SERVER({{"vis_null", 48000}});
    const std::string tone =
        ffmpegMakes("tone.wav", "-f lavfi -i sine=frequency=1500:duration=8 -ar 48000 -ac 2");
    if (tone.empty()) GTEST_SKIP() << "needs ffmpeg";
    server->startClient({"paplay", tone});
    const std::string out = folder + "/capture.mp4";
    const std::string spectra = folder + "/capture.spectrum";
    const HostRun run = runHost(
        {ORLAVO_PATH, "--capture", "--duration", "2", "--out", out, "--spectrum-out", spectra});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const vis::test::Probe probe = vis::test::probeMedia(out);
    EXPECT_EQ(probe.videoFrames, 80) << probe.text;
    ASSERT_TRUE(probe.hasAudio) << probe.text;
    EXPECT_EQ(probe.sampleRate, 48000);
    EXPECT_NEAR(probe.audioSeconds, 2.0, 0.05) << probe.text;
    const auto frames = spectrumFrames(spectra);
    ASSERT_EQ(frames.size(), 80u);
    // paplay starts while the capture does: the last half second holds the tone throughout.
    const int band = bandOf(1500, 48000);
    for (std::size_t k = 60; k < frames.size(); ++k)
        EXPECT_NEAR(strongestBand(frames[k]), band, 1) << "frame " << k;
}

// In the recording, the first frame whose spectrum shows a burst is at most three frames after
// the frame whose sound holds the burst's start (and at most one before: the analysis window
// is centred on the frame's start).
TEST_F(Capture, ABurstShowsWithinThreeFramesOfItsSound) {
    START_SERVER({{"vis_null", 48000}});
    const std::string burst =
        ffmpegMakes("burst.wav", "-f lavfi -i sine=frequency=3000:duration=1.5 -ar 48000 -ac 2 "
                                 "-af \"volume=enable='lt(t,0.5)':volume=0\"");
    if (burst.empty()) GTEST_SKIP() << "needs ffmpeg";
    const std::string out = folder + "/burst.webm"; // Opus knows its own delay exactly
    const std::string spectra = folder + "/burst.spectrum";
    auto running = std::async(std::launch::async, [&] {
        return runHost({ORLAVO_PATH, "--capture", "--duration", "6", "--levels", "fixed", "--out",
                        out, "--spectrum-out", spectra});
    });
    // Silence first: an idle null sink hands its monitor's first sound only after a second
    // or so.
    std::this_thread::sleep_for(2500ms);
    server->startClient({"paplay", burst});
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "the run did not end";
    const HostRun run = running.get();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string raw = folder + "/burst.f32";
    ASSERT_TRUE(vis::test::commandSucceeds("ffmpeg -nostdin -v error -y -i '" + out +
                                           "' -f f32le -ac 1 -ar 48000 '" + raw + "'"));
    const std::string bytes = readFile(raw);
    std::vector<float> sound(bytes.size() / sizeof(float));
    std::memcpy(sound.data(), bytes.data(), sound.size() * sizeof(float));
    const auto onset =
        std::find_if(sound.begin(), sound.end(), [](float x) { return std::fabs(x) > 0.05f; });
    ASSERT_NE(onset, sound.end()) << "the burst is not in the recording";
    const std::int64_t soundFrame = (onset - sound.begin()) * 40 / 48000;
    const auto frames = spectrumFrames(spectra);
    const int band = bandOf(3000, 48000);
    std::int64_t shown = -1;
    for (std::size_t k = 0; k < frames.size() && shown < 0; ++k)
        if (static_cast<unsigned char>(frames[k][band]) > 128) shown = static_cast<std::int64_t>(k);
    ASSERT_GE(shown, 0) << "no frame shows the burst";
    std::printf("burst: sound in frame %lld, first shown in frame %lld\n",
                static_cast<long long>(soundFrame), static_cast<long long>(shown));
    EXPECT_LE(shown - soundFrame, 3);
    EXPECT_GE(shown - soundFrame, -1);
}

// Ctrl-C ends a recording of the capture cleanly: the frames so far, with their sound. (An idle
// null sink hands its monitor's first sound only after a second or so.)
TEST_F(Capture, CtrlCEndsARecordingWithWhatItHolds) {
    START_SERVER({{"vis_null", 48000}});
    const std::string out = folder + "/stopped.mp4";
    const auto start = Clock::now();
    const int code = interruptHost({ORLAVO_PATH, "--capture", "--duration", "60", "--out", out},
                                   [&] { return Clock::now() - start > 4s; });
    EXPECT_EQ(code, 130);
    const vis::test::Probe probe = vis::test::probeMedia(out);
    EXPECT_GT(probe.videoFrames, 20) << probe.text;
    EXPECT_TRUE(probe.hasAudio) << probe.text;
}

// The server dying, freezing (it then sends nothing for 5 s) or unloading the captured source
// mid-run ends the run as a stop would, with what it captured before: the recording is
// finished and kept, with its sound, and one line says why and what was kept; exit 1.
TEST_F(Capture, SoundLostMidRunKeepsTheRecordingWithOneLine) {
    struct Row {
        std::string name;
        std::function<void(PulseServer&)> fault;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"killed", [](PulseServer& s) { s.kill(); }, "the sound server went away: "},
        {"frozen", [](PulseServer& s) { s.freeze(); }, "the sound server sent no sound for 5 s"},
        {"unloaded",
         [](PulseServer& s) {
             s.runClient({"pactl", "unload-module", "module-null-sink"});
         },
         "the capture source vis_null.monitor went away: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        START_SERVER({{"vis_null", 48000}});
        const std::string out = folder + "/" + row.name + ".mp4";
        auto running = std::async(std::launch::async, [&] {
            return runHost({ORLAVO_PATH, "--capture", "--duration", "60", "--out", out});
        });
        // Frames first: an idle null sink hands its monitor's first sound only after a second
        // or so.
        std::this_thread::sleep_for(3s);
        row.fault(*server);
        const bool ended = running.wait_for(30s) == std::future_status::ready;
        if (!ended) server->kill(); // so that the run ends and the test can report
        const HostRun run = running.get();
        EXPECT_TRUE(ended) << "the run went on after the fault";
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err.rfind("vishost: " + row.says, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("; what was captured before it is kept: wrote " + out + ": "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const vis::test::Probe probe = vis::test::probeMedia(out);
        EXPECT_GT(probe.videoFrames, 20) << probe.text;
        EXPECT_LT(probe.videoFrames, 40 * 40) << probe.text;
        EXPECT_TRUE(probe.hasAudio) << probe.text;
        server.reset();
    }
}

// --capture --window: the live view follows the capture's clock (nothing is played back) and
// still hands keys to the player: q ends the run, also when the server froze first and sends
// nothing (well inside the 5 s after which a silent server ends the run by itself).
TEST_F(Capture, LiveViewFollowsTheCaptureAndQEnds) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen server" : "running server");
        START_SERVER({{"vis_null", 48000}});
        XServer x(false);
        ASSERT_TRUE(x.ready()) << "Xvfb did not start";
        ScopedEnvironment environment(
            {{"DISPLAY", x.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});
        std::atomic<bool> runOver{false};
        bool seen = false;
        Clock::time_point typed;
        std::thread user([&] {
            Display* display = XOpenDisplay(x.name().c_str());
            Window window = 0;
            seen = (window = awaitWindow(display, "vishost: Zephrin", runOver)) != 0 && !runOver;
            // Frames for a while (an idle null sink hands its monitor's first sound only after
            // a second or so), then q.
            std::this_thread::sleep_for(4s);
            if (frozen) {
                server->freeze();
                std::this_thread::sleep_for(500ms);
            }
            typed = Clock::now();
            if (seen)
                typeKey(display, window, XK_q);
            else
                requestStop(SIGINT);
            XCloseDisplay(display);
            // A run that took no q would wait for ever: a stop ends it, and the test fails.
            if (!waitUntil([&] { return runOver.load(); }, 15s)) requestStop(SIGTERM);
        });
        RunReport report;
        const int code = runVishost({ZEPHRIN_PATH, "--capture", "--window"}, &report);
        const auto ended = Clock::now();
        runOver = true;
        user.join();
        EXPECT_TRUE(seen) << "no window";
        EXPECT_EQ(code, 0);
        // Not the end a silent server brings after 5 s: q itself ended the run.
        EXPECT_LT(ended - typed, 4s);
        // The capture's clock gave the frames: about 40 a second.
        EXPECT_GT(report.frames, 20);
        EXPECT_LT(report.frames, 40 * 30);
        server.reset();
    }
}

// The live view playing through a server that froze, before the view opened or while it
// plays: the view goes on on a silent clock with one line, its frames come, and it ends.
TEST_F(Capture, LiveViewPlayingToAFrozenServerGoesOnOnASilentClock) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    struct Row {
        std::string name;
        bool frozenFirst;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"frozen before", true, "did not answer within 5 s); the live view runs on a silent clock"},
        {"frozen while playing", false,
         "the sound device stopped playing; the live view goes on on a silent clock"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        START_SERVER({{"vis_null", 48000}});
        XServer x(false);
        ASSERT_TRUE(x.ready()) << "Xvfb did not start";
        ScopedEnvironment environment(
            {{"DISPLAY", x.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "pulseaudio"}});
        if (row.frozenFirst) server->freeze();
        // The demo piece for 200 frames (5 s).
        auto running = std::async(std::launch::async, [&] {
            return runHost({ORLAVO_PATH, "--window", "--frames", "200"});
        });
        if (!row.frozenFirst) {
            // Playing for a while first.
            Display* display = XOpenDisplay(x.name().c_str());
            waitUntil([&] { return findWindow(display, "vishost: Orlavo") != 0; }, 20s);
            XCloseDisplay(display);
            std::this_thread::sleep_for(1500ms);
            server->freeze();
        }
        const bool ended = running.wait_for(40s) == std::future_status::ready;
        if (!ended) server->kill(); // so that the run ends and the test can report
        const HostRun run = running.get();
        EXPECT_TRUE(ended) << "the view hung on the frozen server";
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        server.reset();
    }
}

} // namespace
} // namespace vishost::test
