// The live view's streamed sound: a window that follows the playing position, holds what the
// analysis and the device ask for, stays the same size however long the sound, and starts the
// sound again for a step back past it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sources/sound_ring.h"
#include "sources/streamed_sound.h"

namespace vishost {
namespace {

constexpr int rate = 8000;

// Frame i is (i, −i) modulo 2^20, exact in floats; `frames` long.
class RampSource final : public SoundSource {
  public:
    explicit RampSource(std::int64_t frames) : frames(frames) {}
    int sampleRate() const override { return rate; }
    std::size_t read(std::span<float> block) override {
        std::size_t got = 0;
        for (; got < block.size() / 2 && at < frames; ++got, ++at) {
            block[got * 2] = static_cast<float>(at % (1 << 20));
            block[got * 2 + 1] = -block[got * 2];
        }
        return got;
    }
    bool stopped() const override { return false; }
    void interrupt() override {}
    std::string name() const override { return "ramp"; }

    // Songs of `songFrames` each, as a list of songs reports them.
    std::vector<std::int64_t> songStarts() const override {
        std::vector<std::int64_t> starts;
        for (std::int64_t start = 0; start < at && start < frames; start += songFrames)
            starts.push_back(start);
        return starts.empty() ? std::vector<std::int64_t>{0} : starts;
    }
    // A list of songs goes back to a song's start without opening the sound again.
    std::int64_t rewindTo(std::int64_t frame) override {
        if (songFrames == noSongs) return -1;
        return at = frame / songFrames * songFrames;
    }
    static constexpr std::int64_t noSongs = std::int64_t{1} << 62;
    std::int64_t songFrames = noSongs;

  private:
    std::int64_t frames;
    std::int64_t at = 0;
};

// Frame i's left sample; the right one is its negation.
float rampValue(std::int64_t frame) {
    return static_cast<float>(frame % (1 << 20));
}

// What a sound device's callback takes at a time.
constexpr std::int64_t deviceFrames = 100;

// Checks that `span` holds frame `frame` with its own values.
void expectHeld(const SoundSpan& span, std::int64_t frame) {
    ASSERT_GE(frame, span.first);
    ASSERT_LT(frame, span.first + span.count);
    const float* sample = span.samples + (frame - span.first) * 2;
    EXPECT_EQ(sample[0], rampValue(frame));
    EXPECT_EQ(sample[1], -sample[0]);
}

TEST(StreamedSound, FollowsThePlayingPositionWithinABoundedWindow) {
    const std::int64_t length = std::int64_t{rate} * 60 * 20; // 20 minutes
    std::atomic<int> opened{0};
    StreamedSound sound(
        [&] {
            ++opened;
            return std::make_unique<RampSource>(length);
        },
        true);
    const std::int64_t window =
        std::int64_t{rate} * (StreamedSound::historySeconds + StreamedSound::aheadSeconds) + 8192;
    for (std::int64_t position = 0; position < length; position += rate * 7) {
        sound.play(position);
        sound.withSound(position + 100, [&](const SoundSpan& held) {
            expectHeld(held, position + 100);
            EXPECT_LE(held.count, window) << "at " << position;
        });
    }
    // The device's reads over the last seconds: each frame its own or, until the hand-over
    // has caught up, silent; the sound up to its last frame, silence past the end.
    const std::int64_t from = length - std::int64_t{rate} * 5;
    sound.play(from);
    sound.withSound(length, [](const SoundSpan&) {}); // past the last frame: waits for the end
    std::int64_t lastSounding = -1, wrong = 0;
    std::vector<float> out(deviceFrames * 2, 1.0f);
    for (std::int64_t at = from; at < length + 300; at += deviceFrames) {
        sound.copy(at, out.data(), deviceFrames);
        for (std::int64_t i = 0; i < deviceFrames; ++i) {
            const float left = out[i * 2], right = out[i * 2 + 1];
            if (left == 0.0f && right == 0.0f) continue;
            wrong += at + i >= length || left != rampValue(at + i) || right != -left;
            lastSounding = at + i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lastSounding, length - 1);
    EXPECT_EQ(sound.length(), length);
    EXPECT_EQ(opened, 1);
}

// The ring alone, written and read in turn: the reader gets what it was handed, in order, and
// silence where nothing came; a read that does not follow on from the last starts a new run,
// and what was written for the run before is dropped unheard.
TEST(SoundRing, HandsOverRunsAndDropsWhatAnEarlierRunWasGiven) {
    SoundRing ring;
    const auto write = [&](std::int64_t from) {
        std::vector<float> frames(SoundRing::chunkFrames * 2);
        for (std::size_t i = 0; i < SoundRing::chunkFrames; ++i) {
            frames[i * 2] = rampValue(from + static_cast<std::int64_t>(i));
            frames[i * 2 + 1] = -frames[i * 2];
        }
        ring.write(ring.wanted().run, from, frames);
    };
    std::vector<float> out;
    // The frames [from, from + frames) as read, each its own value (ramp) or silence (0).
    const auto read = [&](std::int64_t from, std::int64_t frames) {
        out.assign(static_cast<std::size_t>(frames) * 2, 1.0f);
        ring.read(from, out.data(), static_cast<std::size_t>(frames));
        std::string heard;
        for (std::int64_t i = 0; i < frames; ++i) {
            const float left = out[i * 2], right = out[i * 2 + 1];
            heard += left == rampValue(from + i) && right == -left ? 'r'
                     : left == 0.0f && right == 0.0f               ? '0'
                                                                   : '?';
        }
        return heard;
    };
    std::size_t written = 0;
    for (; ring.hasRoom(); ++written)
        write(static_cast<std::int64_t>(written * SoundRing::chunkFrames));
    EXPECT_EQ(written, SoundRing::chunkCount);
    EXPECT_EQ(read(0, 3000), std::string(3000, 'r'));
    EXPECT_TRUE(ring.hasRoom()) << "the chunks read are given back";

    EXPECT_EQ(read(500, 100), std::string(100, '0')) << "a step back heard the run before";
    EXPECT_EQ(ring.wanted().from, 600);
    write(600);
    EXPECT_EQ(read(600, 1024), std::string(1024, 'r'));

    // The reader went on with nothing handed over; the writer then starts where it is by now.
    EXPECT_EQ(read(1624, 376), std::string(376, '0'));
    write(2500);
    EXPECT_EQ(read(2000, 1000), std::string(500, '0') + std::string(500, 'r'));
}

// The device's callback reads on, at once and with the right sound, while the analysis holds
// the window (and the lock that guards it) for as long as it likes.
TEST(StreamedSound, TheDevicesReadsNeverWaitForTheAnalysis) {
    StreamedSound sound([] { return std::make_unique<RampSource>(std::int64_t{rate} * 60); }, true);
    std::int64_t at = rate;
    sound.play(at);
    std::vector<float> out(deviceFrames * 2);
    // Reads as the device makes them, until the hand-over has caught up (a minute at most).
    for (int reads = 0; reads < 60000 && out[2] != rampValue(at - deviceFrames + 1); ++reads) {
        sound.copy(at, out.data(), deviceFrames);
        at += deviceFrames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(out[2], rampValue(at - deviceFrames + 1)) << "the device never got the sound";
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the ring fills ahead

    std::promise<void> holding, release;
    std::thread analysis([&] {
        sound.withSound(at, [&](const SoundSpan&) {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    auto reads = std::async(std::launch::async, [&] {
        std::int64_t wrong = 0;
        // About a second of sound: well inside what the ring holds ahead.
        for (int read = 0; read < 80; ++read, at += deviceFrames) {
            sound.copy(at, out.data(), deviceFrames);
            for (std::int64_t i = 0; i < deviceFrames; ++i)
                wrong += out[i * 2] != rampValue(at + i) || out[i * 2 + 1] != -rampValue(at + i);
        }
        return wrong;
    });
    const bool returned = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    analysis.join();
    EXPECT_TRUE(returned) << "a read of the device waited while the analysis held the sound";
    EXPECT_EQ(reads.get(), 0);
}

TEST(StreamedSound, AStepBackPastTheWindowStartsTheSoundAgainWhereItCan) {
    const std::int64_t length = std::int64_t{rate} * 60 * 5;
    for (const bool reopenable : {true, false}) {
        SCOPED_TRACE(reopenable ? "a file" : "a pipe");
        std::atomic<int> opened{0};
        StreamedSound sound(
            [&] {
                ++opened;
                return std::make_unique<RampSource>(length);
            },
            reopenable);
        const std::int64_t late = std::int64_t{rate} * 200;
        sound.play(late);
        sound.withSound(late, [&](const SoundSpan& held) { expectHeld(held, late); });
        const std::int64_t back = std::int64_t{rate} * 20; // far behind the window's start
        if (!reopenable) {
            EXPECT_GT(sound.earliest(), back);
            continue;
        }
        EXPECT_EQ(sound.earliest(), 0);
        sound.play(back);
        sound.withSound(back + 10, [&](const SoundSpan& held) {
            expectHeld(held, back);
            expectHeld(held, back + 10);
        });
        EXPECT_EQ(opened, 2);
    }
}

// The next song's start, waited for (the decoder reads on to it), or nullopt after a minute.
std::optional<std::int64_t> awaitNextSong(StreamedSound& sound, std::int64_t position) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (const auto start = sound.nextSongStart(position)) return start;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Jumps to songs far past the window: the decoder reads on to each at once, holding no more
// than the window; after the last song the jump goes to the end; a step back past the window
// keeps the songs' starts.
TEST(StreamedSound, JumpsToTheNextSongFarAheadWithinTheWindow) {
    const std::int64_t song = std::int64_t{rate} * 60 * 5, length = 3 * song;
    std::atomic<int> opened{0};
    StreamedSound sound(
        [&] {
            ++opened;
            auto source = std::make_unique<RampSource>(length);
            source->songFrames = song;
            return source;
        },
        true);
    const std::int64_t window =
        std::int64_t{rate} * (StreamedSound::historySeconds + StreamedSound::aheadSeconds) + 8192;
    std::int64_t position = 100;
    for (const std::int64_t expected : {song, 2 * song, length}) {
        sound.play(position);
        const auto next = awaitNextSong(sound, position);
        ASSERT_EQ(next, expected);
        if (expected == length) break;
        EXPECT_EQ(sound.songStartAtOrBefore(expected + 5), expected);
        EXPECT_EQ(sound.songStartAtOrBefore(expected - 5), expected - song);
        sound.play(expected);
        sound.withSound(expected + 10, [&](const SoundSpan& held) {
            expectHeld(held, expected);
            EXPECT_LE(held.count, window);
        });
        position = expected + 100;
    }
    EXPECT_EQ(sound.length(), length);
    // Far behind, in the second song and in the first: the songs start again where they begin.
    for (const std::int64_t back : {song + 50 * rate, std::int64_t{50}}) {
        sound.play(back);
        sound.withSound(back + 10, [&](const SoundSpan& held) { expectHeld(held, back + 10); });
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(sound.songStartAtOrBefore(2 * song + 1), 2 * song);
}

} // namespace
} // namespace vishost
