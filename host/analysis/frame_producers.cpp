/*
 * Builds frame packets: a spectrum plus, in a sequential run, the sound between two frame starts.
 * FrameProducer walks forward, filling its sound window, analysing or replaying, then dropping
 * sound that later frames no longer read. RequestedFrames instead analyses the position a tick
 * names, once the streamed sound holds enough.
 */
#include "frame_producers.h"

#include <algorithm>
#include <cstring>

namespace vishost {

FrameProducer::FrameProducer(const FeedInputs& in, const FeedPlan& p)
    : inputs(in), plan(p), sampleRate(in.sound ? in.sound->sampleRate() : 44100) {
    // A replay needs no analyser; produce() then takes a window size of 0 and reads no sound
    // beyond the frame's end.
    if (inputs.sound && !inputs.replay)
        analyser = std::make_unique<SpectrumAnalyser>(inputs.sound->sampleRate(), inputs.spectrum);
}

std::optional<FramePacket> FrameProducer::produce() {
    if (next >= plan.frames) return std::nullopt;
    const std::int64_t start = frameStartSample(next, sampleRate, plan.fps);
    // Taking the next frame's start as the end makes successive stretches meet without gap or
    // overlap, though their lengths may differ by a sample.
    const std::int64_t end = frameStartSample(next + 1, sampleRate, plan.fps);
    const std::int64_t size = analyser ? analyser->fftSize() : 0;
    if (inputs.sound) {
        // The analysis window is centred on the frame's start, so half of it lies ahead.
        window.readUntil(*inputs.sound, std::max(end, start + size / 2));
        if (inputs.sound->stopped()) return std::nullopt;
        if (plan.endsWithSound && window.ended() &&
            next >= frameCountFor(window.length(), sampleRate, plan.fps))
            return std::nullopt;
    }
    FramePacket packet;
    packet.tick = {next, start};
    if (inputs.replay) {
        static_assert(sizeof packet.spectrum == spectrumFrameBytes);
        if (!inputs.replay->read(inputs.firstReplayFrame + next, &packet.spectrum[0][0])) {
            if (inputs.replayEndsRun || inputs.replay->stopped()) return std::nullopt;
            std::memset(packet.spectrum, 0, sizeof packet.spectrum);
        }
    } else if (analyser) {
        analyser->analyse(window.span(), start, packet.spectrum);
        analyser->forgetBefore(start); // the frames go forward only
    }
    if (inputs.sound) {
        const auto sound = window.frames(start, end);
        // Copied, because the window drops old sound right afterwards.
        packet.sound.assign(sound.begin(), sound.end());
        // What the next frame reads: its window, and the automatic levels' blocks from the
        // one this frame reached.
        window.dropBefore(std::min(start / std::max<std::int64_t>(size, 1) * size, end - size / 2));
    }
    ++next;
    return packet;
}

RequestedFrames::RequestedFrames(StreamedSound& sound, const SpectrumSettings& settings)
    : sound(sound), analyser(sound.sampleRate(), settings) {}

std::optional<FramePacket> RequestedFrames::produce(const FrameTick& tick) {
    FramePacket packet;
    packet.tick = tick;
    if (!sound.withSound(tick.sample + analyser.fftSize() / 2, [&](const SoundSpan& held) {
            analyser.analyse(held, tick.sample, packet.spectrum);
        }))
        return std::nullopt;
    return packet;
}

} // namespace vishost
