#include "frame_feed.h"

#include <cstring>

namespace vishost {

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
