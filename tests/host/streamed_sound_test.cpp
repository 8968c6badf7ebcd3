// The live view's streamed sound: a window that follows the playing position, holds what the
// analysis and the device ask for, stays the same size however long the sound, and starts the
// sound again for a step back past it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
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

} // namespace
} // namespace vishost
