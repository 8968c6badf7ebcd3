#include "sink_writer.h"

#include <utility>

namespace vishost {

SinkWriter::SinkWriter(std::unique_ptr<FrameSink> s) : sink(std::move(s)) {
    worker = std::thread([this] { work(); });
}

SinkWriter::~SinkWriter() {
    queue.discard();
    if (worker.joinable()) worker.join();
}

void SinkWriter::work() {
    try {
        while (auto copy = queue.pop()) {
            sink->frame({copy->width, copy->height, copy->pixels.data(), copy->sound});
            std::lock_guard lock(spareMutex);
            spare.push_back(std::move(*copy));
        }
        // The queue closed: after the last frame to finish, or to abandon the run.
        if (finishing) sink->finish();
    } catch (...) {
        failure = std::current_exception();
        queue.discard(); // the renderer's next frame learns of it
    }
    sink.reset(); // on this thread: what it started ends here
}

void SinkWriter::rethrowFailure() {
    if (worker.joinable()) worker.join();
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void SinkWriter::frame(const FrameView& view) {
    Copy copy;
    {
        // A buffer the worker has written already, so that frames cost no allocation.
        std::lock_guard lock(spareMutex);
        if (!spare.empty()) {
            copy = std::move(spare.back());
            spare.pop_back();
        }
    }
    copy.width = view.width;
    copy.height = view.height;
    copy.pixels.assign(view.pixels,
                       view.pixels + static_cast<std::size_t>(view.width) * view.height);
    copy.sound.assign(view.sound.begin(), view.sound.end());
    if (queue.push(std::move(copy))) return;
    rethrowFailure(); // refused: the worker failed and ends
}

void SinkWriter::finish() {
    finishing = true; // the worker reads it after the queue's lock, once closed
    queue.close();
    rethrowFailure();
}

} // namespace vishost
