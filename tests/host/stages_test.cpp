// The run's stages on their own: the feed before the renderer and the writer behind it, through
// fakes where a fake shows the fault (a source that stalls or fails, a sink that fails or
// waits), the bounds of the queues between the threads, and the streamed analysis against the
// analysis of the whole sound in memory.
#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/sanitizer_build.h"
#include "../support/shell_command.h"
#include "../support/temporary_folder.h"

#include "analysis/frame_clock.h"
#include "analysis/frame_feed.h"
#include "analysis/spectrum.h"
#include "errors.h"
#include "recorded_music.h"
#include "sinks/sink_writer.h"
#include "sources/audio_file.h"
#include "sources/decoded_file.h"
#include "sources/read_wakeup.h"
#include "sources/sound_excerpt.h"
#include "stop_signal.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `done` holds, asking every millisecond; false when `limit` passed first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done())
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

// Waits until `count` has not changed for `quiet`: a thread that feeds it is blocked.
std::int64_t settled(const std::atomic<std::int64_t>& count,
                     std::chrono::milliseconds quiet = 150ms) {
    std::int64_t seen = count.load();
    for (auto since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - since < quiet;) {
        std::this_thread::sleep_for(5ms);
        if (const std::int64_t now = count.load(); now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return seen;
}

// A sound of `frames` frames (sample i of the left channel is i / 2^20) that then ends, stalls
// until a stop or interrupt(), or fails as a capture does when its server goes away.
class ScriptedSource final : public SoundSource {
  public:
    enum class End { ends, stalls, fails };
    ScriptedSource(std::int64_t frames, End end, int rate = 44100)
        : frames(frames), end(end), rate(rate) {}

    int sampleRate() const override { return rate; }
    std::size_t read(std::span<float> block) override {
        const std::int64_t at = handed.load();
        if (at >= frames) {
            if (end == End::fails) throw SoundLost("the sound server went away");
            if (end == End::stalls) {
                stalling = true;
                // Bounded, so that a stop that never comes fails the test instead of hanging it.
                pollfd wakes[2] = {{stopDescriptor(), POLLIN, 0}, {wakeup.descriptor(), POLLIN, 0}};
                poll(wakes, 2, 10000);
                stopSeen = stopRequested();
                interruptSeen = wakeup.woken();
            }
            return 0;
        }
        const std::int64_t n =
            std::min<std::int64_t>(static_cast<std::int64_t>(block.size() / 2), frames - at);
        for (std::int64_t i = 0; i < n; ++i) {
            block[static_cast<std::size_t>(2 * i)] =
                static_cast<float>((at + i) % (1 << 20)) / (1 << 20);
            block[static_cast<std::size_t>(2 * i + 1)] = -block[static_cast<std::size_t>(2 * i)];
        }
        handed += n;
        return static_cast<std::size_t>(n);
    }
    bool stopped() const override { return stopSeen; }
    void interrupt() override { wakeup.wake(); }
    std::string name() const override { return "the scripted sound"; }

    std::atomic<std::int64_t> handed{0};
    std::atomic<bool> stalling{false};
    std::atomic<bool> interruptSeen{false};

  private:
    std::int64_t frames;
    End end;
    int rate;
    std::atomic<bool> stopSeen{false};
    ReadWakeup wakeup;
};

// The frames the feed can make from `sound` frames of sound: each needs its own stretch and
// half an FFT window past its start.
std::int64_t completeFrames(std::int64_t sound, int rate, FrameRate fps) {
    const std::int64_t half = fftSizeFor(rate) / 2;
    std::int64_t k = 0;
    while (std::max(frameStartSample(k + 1, rate, fps), frameStartSample(k, rate, fps) + half) <=
           sound)
        ++k;
    return k;
}

class StageStops : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        installStopHandlers();
        resetStop();
    }
    void TearDown() override { resetStop(); }
};

// A source that stops handing out sound (a frozen server, a silent FIFO) holds the run only
// until a stop: every frame made before it is shown, then the feed ends and its worker joins.
TEST_P(StageStops, StalledSourceEndsTheFeedAtAStop) {
    const bool ahead = GetParam();
    ScriptedSource source(44100, ScriptedSource::End::stalls);
    std::int64_t shown = 0;
    {
        FeedInputs inputs;
        inputs.sound = &source;
        FrameFeed feed(inputs, {maxFrames, true, FrameRate{}}, stopFlag(), ahead);
        std::jthread stopper([&] {
            if (waitUntil([&] { return source.stalling.load(); }))
                std::this_thread::sleep_for(100ms);
            requestStop(SIGINT);
        });
        while (feed.next()) ++shown;
    }
    EXPECT_TRUE(source.stopped()) << "the feed ended before the stop came";
    EXPECT_EQ(shown, completeFrames(44100, 44100, FrameRate{}));
}

// A run that ends first (its frames are done, the user closed the view) is not held by a
// source stalled in its read: the feed wakes it and its worker joins at once.
TEST(StageEnd, StalledSourceDoesNotHoldTheEndOfTheRun) {
    installStopHandlers();
    resetStop();
    ScriptedSource source(44100, ScriptedSource::End::stalls);
    const std::int64_t wanted = completeFrames(44100, 44100, FrameRate{});
    std::int64_t shown = 0;
    std::chrono::steady_clock::time_point ending;
    {
        FeedInputs inputs;
        inputs.sound = &source;
        FrameFeed feed(inputs, {maxFrames, true, FrameRate{}}, stopFlag(), true);
        while (shown < wanted && feed.next()) ++shown;
        ASSERT_TRUE(waitUntil([&] { return source.stalling.load(); }));
        EXPECT_FALSE(feed.waitForFrame(50ms)) << "a frame came from a stalled source";
        ending = std::chrono::steady_clock::now();
    }
    // The stall's own bound is 10 s; the wake-up ends it long before.
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
    EXPECT_TRUE(source.interruptSeen.load());
    EXPECT_FALSE(source.stopped());
    EXPECT_EQ(shown, wanted);
}

// A source lost mid-run (a capture's server died) ends the feed after the frames made before
// it, which are whole, and the feed says why; nothing waits on the worker that met it.
TEST_P(StageStops, LostSoundEndsTheFeedAfterTheFramesBeforeIt) {
    ScriptedSource source(30000, ScriptedSource::End::fails, 48000);
    FeedInputs inputs;
    inputs.sound = &source;
    const FrameRate fps{30000, 1001};
    FrameFeed feed(inputs, {maxFrames, true, fps}, stopFlag(), GetParam());
    std::int64_t shown = 0;
    while (feed.next()) ++shown;
    ASSERT_TRUE(feed.soundLost().has_value()) << "the feed ended without the source's failure";
    EXPECT_EQ(*feed.soundLost(), "the sound server went away");
    EXPECT_FALSE(feed.next()) << "a frame after the sound was lost";
    EXPECT_EQ(shown, completeFrames(30000, 48000, fps));
}

INSTANTIATE_TEST_SUITE_P(Threads, StageStops, testing::Bool(),
                         [](const auto& info) { return info.param ? "Ahead" : "SingleThread"; });

// Packets of one second each: the source's count shows how far ahead the worker read.
TEST(FrameFeedBounds, TheWorkerRunsAtMostAQueueAheadAndLiveTakesTheNewest) {
    constexpr int rate = 44100;
    const FrameRate oneAFrame{1, 1};
    const std::int64_t frames = 1000;
    // Seconds read once at least `least` were and the reading stopped: the worker is blocked.
    const auto packetsRead = [&](const ScriptedSource& source, std::int64_t least) {
        EXPECT_TRUE(waitUntil([&] { return source.handed.load() >= least * rate; }));
        return settled(source.handed) / rate;
    };
    const auto queued = static_cast<std::int64_t>(FrameFeed::queueFrames);
    {
        ScriptedSource source(frames * rate, ScriptedSource::End::ends);
        FeedInputs inputs;
        inputs.sound = &source;
        FrameFeed feed(inputs, {frames, true, oneAFrame}, stopFlag(), true);
        ASSERT_TRUE(feed.next());
        // One shown, queueFrames waiting, one made and waiting for room.
        EXPECT_LE(packetsRead(source, queued), queued + 2);
    }
    {
        ScriptedSource source(frames * rate, ScriptedSource::End::ends);
        FeedInputs inputs;
        inputs.sound = &source;
        FrameFeed feed(inputs, {frames, true, oneAFrame}, stopFlag(), false);
        ASSERT_TRUE(feed.next());
        EXPECT_LE(packetsRead(source, 1), 1) << "one thread reads only what the frame needs";
    }
    {
        ScriptedSource source(frames * rate, ScriptedSource::End::ends);
        FeedInputs inputs;
        inputs.sound = &source;
        FeedPlan plan{frames, true, oneAFrame};
        plan.newestOnly = true;
        FrameFeed feed(inputs, plan, stopFlag(), true);
        packetsRead(source, queued); // the queue is full
        const auto tick = feed.next();
        ASSERT_TRUE(tick);
        EXPECT_GE(tick->index, queued - 1) << "live, the frames that waited are skipped";
        // The frame shown carries its own second of sound.
        ASSERT_EQ(feed.sound().size(), 2u * rate);
        EXPECT_FLOAT_EQ(feed.sound()[0],
                        static_cast<float>(tick->index * rate % (1 << 20)) / (1 << 20));
    }
}

// Bytes in use on the heap, as the C library counts them.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// An hour of streamed sound analysed with automatic levels holds what ten minutes held: the
// levels keep nothing of the sound already dropped.
TEST(StreamedLevels, HoldTheSameMemoryAfterAnHourAsAfterTenMinutes) {
    constexpr int rate = 8000;
    ScriptedSource source(std::int64_t{3600} * rate, ScriptedSource::End::ends, rate);
    FeedInputs inputs;
    inputs.sound = &source;
    FrameProducer producer(inputs, {maxFrames, true, FrameRate{1, 1}});
    std::size_t atTenMinutes = 0;
    std::int64_t frames = 0;
    while (producer.produce())
        if (++frames == 600) atTenMinutes = heapInUse();
    const std::size_t atTheEnd = heapInUse();
    EXPECT_EQ(frames, 3600);
    if (!addressSanitizerBuild()) { // its allocator's figures are its own
        EXPECT_LT(static_cast<long long>(atTheEnd) - static_cast<long long>(atTenMinutes),
                  64 * 1024)
            << "bytes more on the heap after an hour than after ten minutes";
    }
}

// A sink that records what reached it, on which thread, and fails or waits where told.
class ScriptedSink final : public FrameSink {
  public:
    struct Log {
        std::mutex mutex;
        std::condition_variable opened;
        bool gateOpen = true;
        std::vector<std::uint32_t> firstPixels; // of each frame written
        std::vector<float> firstSamples;
        std::atomic<std::int64_t> entered{0};
        bool finished = false;
        std::thread::id destroyedOn;
    };
    ScriptedSink(Log& log, std::int64_t failOnFrame) : log(log), failOnFrame(failOnFrame) {}
    ~ScriptedSink() override { log.destroyedOn = std::this_thread::get_id(); }

    void frame(const FrameView& view) override {
        const std::int64_t index = log.entered++;
        std::unique_lock lock(log.mutex);
        log.opened.wait(lock, [&] { return log.gateOpen; });
        if (index == failOnFrame)
            throw RuntimeFailure("disk full at frame " + std::to_string(index));
        log.firstPixels.push_back(view.pixels[0]);
        log.firstSamples.push_back(view.sound.empty() ? -1.0f : view.sound[0]);
    }
    void finish() override {
        if (failOnFrame == finishFails) throw RuntimeFailure("ffmpeg failed at the end");
        log.finished = true;
    }
    static constexpr std::int64_t finishFails = -1;
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

  private:
    Log& log;
    std::int64_t failOnFrame;
};

// One buffer of pixels and sound, overwritten for each frame as the renderer's window is.
struct ReusedFrame {
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(16 * 8);
    std::vector<float> sound = std::vector<float>(2 * 1102);
    FrameView view(std::int64_t index) {
        std::fill(pixels.begin(), pixels.end(), static_cast<std::uint32_t>(index));
        std::fill(sound.begin(), sound.end(), static_cast<float>(index) / 8);
        return {16, 8, pixels.data(), sound};
    }
};

struct SinkFailureRow {
    const char* name;
    std::int64_t failOn; // a frame, finishFails, or never
    std::int64_t frames;
    bool finishes; // the renderer reaches finish(); else the run is abandoned
};

void PrintTo(const SinkFailureRow& row, std::ostream* out) {
    *out << row.name;
}

class SinkWriterFailure : public testing::TestWithParam<SinkFailureRow> {};

// What the sink meets reaches the renderer once, through frame() or finish(), whichever comes
// next; the worker ends there, nothing hangs, and the sink goes on the worker's thread.
TEST_P(SinkWriterFailure, ReachesTheRendererOnceAndNothingHangs) {
    const SinkFailureRow& row = GetParam();
    ScriptedSink::Log log;
    int failures = 0;
    std::int64_t handed = 0;
    {
        SinkWriter writer(std::make_unique<ScriptedSink>(log, row.failOn));
        ReusedFrame frame;
        try {
            for (; handed < row.frames; ++handed) writer.frame(frame.view(handed));
        } catch (const RuntimeFailure&) {
            ++failures;
        }
        if (row.finishes) {
            try {
                writer.finish();
            } catch (const RuntimeFailure&) {
                ++failures;
            }
        }
    }
    const bool failedInAFrame = row.failOn >= 0 && row.failOn != ScriptedSink::never;
    const bool fails = failedInAFrame || (row.finishes && row.failOn == ScriptedSink::finishFails);
    EXPECT_EQ(failures, fails ? 1 : 0);
    EXPECT_LT(handed, failedInAFrame
                          ? row.failOn + 2 + static_cast<std::int64_t>(SinkWriter::queueFrames)
                          : row.frames + 1)
        << "frames were taken after the failure";
    // Written: the frames before the failing one, in order; finished only by a clean finish.
    const std::int64_t written = failedInAFrame ? row.failOn : row.frames;
    if (row.finishes || failedInAFrame) {
        ASSERT_EQ(static_cast<std::int64_t>(log.firstPixels.size()), written);
    }
    for (std::size_t i = 0; i < log.firstPixels.size(); ++i) {
        EXPECT_EQ(log.firstPixels[i], i) << "frame " << i;
        EXPECT_EQ(log.firstSamples[i], static_cast<float>(i) / 8) << "frame " << i;
    }
    EXPECT_EQ(log.finished, row.finishes && !fails);
    EXPECT_NE(log.destroyedOn, std::this_thread::get_id());
    EXPECT_NE(log.destroyedOn, std::thread::id{});
}

const SinkFailureRow sinkFailureRows[] = {
    {"Clean", ScriptedSink::never, 30, true},
    {"FirstFrame", 0, 30, true},
    {"MidRun", 7, 30, true},
    {"LastFrameSeenAtFinish", 29, 30, true},
    {"Finish", ScriptedSink::finishFails, 30, true},
    {"AbandonedRunNeverFinishes", ScriptedSink::never, 30, false},
    {"FailedThenAbandoned", 3, 30, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, SinkWriterFailure, testing::ValuesIn(sinkFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that cannot keep up holds the renderer back after queueFrames waiting frames and the
// one being written; each copy is the renderer's frame as it was handed over.
TEST(SinkWriterBounds, HoldsAtMostAQueueOfCopies) {
    ScriptedSink::Log log;
    log.gateOpen = false;
    std::atomic<std::int64_t> returned{0};
    constexpr std::int64_t frames = 20;
    {
        SinkWriter writer(std::make_unique<ScriptedSink>(log, ScriptedSink::never));
        std::jthread renderer([&] {
            ReusedFrame frame;
            for (std::int64_t i = 0; i < frames; ++i) {
                writer.frame(frame.view(i));
                ++returned;
            }
        });
        // Held back: the one being written and queueFrames copies waiting.
        const auto held = static_cast<std::int64_t>(SinkWriter::queueFrames) + 1;
        ASSERT_TRUE(waitUntil([&] { return log.entered.load() == 1 && returned.load() >= held; }));
        EXPECT_EQ(settled(returned), held);
        EXPECT_EQ(log.entered.load(), 1);
        {
            std::lock_guard lock(log.mutex);
            log.gateOpen = true;
        }
        log.opened.notify_all();
        renderer.join();
        writer.finish();
    }
    ASSERT_EQ(log.firstPixels.size(), static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < log.firstPixels.size(); ++i) {
        EXPECT_EQ(log.firstPixels[i], i);
        EXPECT_EQ(log.firstSamples[i], static_cast<float>(i) / 8);
    }
    EXPECT_TRUE(log.finished);
}

// Recorded music decoded by ffmpeg at two rates, as float WAV files for the whole test run.
class StreamedAnalysis : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string music = vis::test::recordedTrack("machine_wars");
        if (vis::test::runCommand("command -v ffmpeg").exitCode != 0) {
            skipReason = "the ffmpeg program is not installed (scripts/setup installs it)";
            return;
        }
        if (!fs::exists(music)) {
            skipReason = music + " is missing: install asc-music (scripts/setup does)";
            return;
        }
        folder = std::make_unique<vis::test::TemporaryFolder>("vishost-streamed");
        for (const int rate : {44100, 48000}) {
            const auto made = vis::test::runCommand(
                "ffmpeg -v error -nostdin -y -ss 40 -t 12 -i '" + music + "' -ar " +
                std::to_string(rate) + " -c:a pcm_f32le '" + wav(rate) + "'");
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
    }
    static void TearDownTestSuite() { folder.reset(); }
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    }
    static std::string wav(int rate) {
        return folder->at("music-" + std::to_string(rate) + ".wav");
    }

    static inline std::string skipReason;
    static inline std::unique_ptr<vis::test::TemporaryFolder> folder;
};

// Each frame's spectrum from the window of streamed sound is the one analysed from the whole
// sound in memory, byte for byte, and the frames' own stretches join up into the whole sound.
TEST_F(StreamedAnalysis, EqualsTheAnalysisOfTheWholeSound) {
    struct Row {
        int rate;
        FrameRate fps;
        LevelMode levels;
        double start; // seconds, as --start
    };
    const Row rows[] = {
        {44100, {40, 1}, LevelMode::automatic, 0},
        {48000, {30000, 1001}, LevelMode::automatic, 0},
        {44100, {30000, 1001}, LevelMode::fixed, 0},
        {48000, {40, 1}, LevelMode::fixed, 3.5},
        {44100, {40, 1}, LevelMode::automatic, 2.25},
        {48000, {30000, 1001}, LevelMode::automatic, 5.1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.fps.value()) +
                     " fps, " + (row.levels == LevelMode::fixed ? "fixed" : "automatic") +
                     ", start " + std::to_string(row.start));
        StereoAudio whole = loadAudioFile(wav(row.rate));
        ASSERT_EQ(whole.sampleRate, row.rate);
        const auto first = static_cast<std::ptrdiff_t>(std::llround(row.start * row.rate));
        whole.samples.erase(whole.samples.begin(), whole.samples.begin() + 2 * first);

        SpectrumSettings settings;
        settings.levels = row.levels;
        std::unique_ptr<SoundSource> sound = std::make_unique<DecodedFile>(wav(row.rate));
        if (row.start > 0)
            sound = std::make_unique<SoundExcerpt>(std::move(sound), row.start, std::nullopt);
        FeedInputs inputs;
        inputs.sound = sound.get();
        inputs.spectrum = settings;
        FrameProducer producer(inputs, {maxFrames, true, row.fps});

        SpectrumAnalyser analyser(row.rate, settings);
        SpectrumFrame expected;
        std::vector<float> joined;
        std::int64_t frames = 0, differing = 0;
        while (auto packet = producer.produce()) {
            EXPECT_EQ(packet->tick.index, frames);
            const std::int64_t start = frameStartSample(frames, row.rate, row.fps);
            EXPECT_EQ(packet->tick.sample, start);
            analyser.analyse(whole.samples.data(), whole.frames(), start, expected);
            if (std::memcmp(expected, packet->spectrum, sizeof expected) != 0 && differing++ == 0)
                ADD_FAILURE() << "frame " << frames << " differs first";
            joined.insert(joined.end(), packet->sound.begin(), packet->sound.end());
            ++frames;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(frames, frameCountFor(whole.frames(), row.rate, row.fps));
        EXPECT_TRUE(joined == whole.samples)
            << joined.size() << " samples joined of " << whole.samples.size();
    }
}

} // namespace
} // namespace vishost
