#include "analysis/frame_feed.h"

#include <algorithm>
#include <cstring>

namespace vishost {

FrameProducer::FrameProducer(const FeedInputs& in, const FeedPlan& p)
    : inputs(in), plan(p), sampleRate(in.sound ? in.sound->sampleRate() : 44100) {
    if (inputs.sound && !inputs.replay)
        analyser = std::make_unique<SpectrumAnalyser>(inputs.sound->sampleRate(), inputs.spectrum);
}

std::optional<FramePacket> FrameProducer::produce() {
    if (next >= plan.frames) return std::nullopt;
    const std::int64_t start = frameStartSample(next, sampleRate, plan.fps);
    const std::int64_t end = frameStartSample(next + 1, sampleRate, plan.fps);
    const std::int64_t size = analyser ? analyser->fftSize() : 0;
    if (inputs.sound) {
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

FrameFeed::FrameFeed(const FeedInputs& inputs, const FeedPlan& plan, const std::atomic<bool>& stop,
                     bool ahead)
    : source(inputs.sound), played(inputs.played), ahead(ahead), newestOnly(plan.newestOnly),
      stop(stop) {
    if (played)
        asked.emplace(*played, inputs.spectrum);
    else
        producer.emplace(inputs, plan);
    if (ahead) worker = std::thread([this] { work(); });
}

FrameFeed::~FrameFeed() {
    queue.discard();
    requests.close();
    // The run ended first: a read that waits for sound that may never come (a silent FIFO, a
    // frozen server) must not hold it.
    if (source && worker.joinable()) source->interrupt();
    if (played && worker.joinable()) played->stopWaiting();
    if (worker.joinable()) worker.join();
}

std::optional<FramePacket> FrameFeed::produce() {
    if (producer) return producer->produce();
    const std::optional<FrameTick> tick = requests.pop();
    if (!tick) return std::nullopt;
    return asked->produce(*tick);
}

void FrameFeed::request(const FrameTick& tick) {
    requests.push(tick);
}

void FrameFeed::work() {
    try {
        while (auto packet = produce())
            if (!queue.push(std::move(*packet))) return;
    } catch (const SoundLost& gone) {
        lost = gone.what();
    } catch (...) {
        failure = std::current_exception();
    }
    queue.close();
}

std::optional<std::string> FrameFeed::soundLost() const {
    // The worker's: read only once next() has joined it.
    if (worker.joinable()) return std::nullopt;
    return lost;
}

bool FrameFeed::waitForFrame(std::chrono::milliseconds limit) {
    return !ahead || stop.load() || queue.waitForItem(limit);
}

std::optional<FrameTick> FrameFeed::next() {
    if (stop.load()) return std::nullopt;
    // Once the worker has ended, the queue (closed) says so again: nothing is made here then.
    std::optional<FramePacket> packet;
    if (ahead) {
        packet = queue.pop();
    } else if (!lost) {
        try {
            packet = produce();
        } catch (const SoundLost& gone) {
            lost = gone.what();
        }
    }
    if (!packet) {
        // The worker has closed the queue: what it met is set by then.
        if (worker.joinable()) worker.join();
        if (failure) std::rethrow_exception(failure);
        return std::nullopt;
    }
    current = std::move(*packet);
    // Live, a frame that waited behind a newer one is late: the newest shows.
    while (newestOnly && queue.size() > 0)
        if (auto newer = queue.pop()) current = std::move(*newer);
    return current.tick;
}

void FrameFeed::fill(const FrameTick&, SpectrumFrame& out) {
    std::memcpy(out, current.spectrum, sizeof out);
}

} // namespace vishost
