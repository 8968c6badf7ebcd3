// The stage after the renderer: each frame's pixels and sound are copied and handed to a
// worker thread that converts and writes them through the sink, so that the plug-in renders
// the next frame meanwhile (a video is encoded there). The sink is created before the worker
// starts and destroyed on it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "render/frame_sink.h"

namespace vishost {

class SinkWriter final : public FrameSink {
  public:
    explicit SinkWriter(std::unique_ptr<FrameSink> sink);
    // A writer not finished (the run failed) abandons its frames and the sink's output.
    ~SinkWriter() override;

    // Waits while queueFrames frames are waiting. Rethrows, once, what the sink met.
    void frame(const FrameView& view) override;
    // Waits until every frame is written and the sink finished; rethrows what it met.
    void finish() override;

    static constexpr std::size_t queueFrames = 4;

  private:
    struct Copy {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        std::vector<float> sound;
    };
    void work();
    void rethrowFailure();

    std::unique_ptr<FrameSink> sink;
    BoundedQueue<Copy> queue{queueFrames};
    std::mutex spareMutex;
    std::vector<Copy> spare; // written copies, for the next frames
    std::exception_ptr failure;
    bool finishing = false; // set before the queue closes: the worker finishes the sink
    std::thread worker;
};

} // namespace vishost
