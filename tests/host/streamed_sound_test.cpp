// The live view's streamed sound: a window that follows the playing position, holds what the
// analysis and the device ask for, stays the same size however long the sound, and starts the
// sound again for a step back past it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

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

// Checks that `span` holds frame `frame` with its own values.
void expectHeld(const SoundSpan& span, std::int64_t frame) {
    ASSERT_GE(frame, span.first);
    ASSERT_LT(frame, span.first + span.count);
    const float* sample = span.samples + (frame - span.first) * 2;
    EXPECT_EQ(sample[0], static_cast<float>(frame % (1 << 20)));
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
    // The device's copy: the sound where it is held, silence past the end.
    sound.play(length - 10);
    sound.withSound(length, [](const SoundSpan&) {}); // past the last frame: waits for the end
    std::vector<float> out(40, 1.0f);
    sound.copy(length - 10, out.data(), 20);
    EXPECT_EQ(out[0], static_cast<float>((length - 10) % (1 << 20)));
    EXPECT_EQ(out[18], static_cast<float>((length - 1) % (1 << 20)));
    EXPECT_EQ(out[20], 0.0f);
    EXPECT_EQ(out[39], 0.0f);
    EXPECT_EQ(sound.length(), length);
    EXPECT_EQ(opened, 1);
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
