// Raw RGB24 frames, top-down, one after the other: to a file or to standard output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sinks/frame_sink.h"

namespace vishost {

class RawSink final : public FrameSink {
  public:
    // "-" is standard output. The file is created at the first frame.
    explicit RawSink(std::string path);
    ~RawSink() override;
    void frame(const FrameView& view) override;
    void finish() override;

  private:
    void fail();

    std::string path;
    std::FILE* file = nullptr;
    bool toStdout = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> fitted;
    std::vector<unsigned char> rgb;
};

} // namespace vishost
