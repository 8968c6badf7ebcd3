// Raw RGB24 frames, top-down, one after the other: to a file or to standard output. A file
// appears under its name only once the run is over, whole.
#pragma once

#include <optional>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "render/frame_sink.h"
#include "staged_output.h"
#include "stop_grace.h"

namespace vishost {

class RawSink final : public FrameSink {
  public:
    // "-" is standard output, written as the frames come.
    explicit RawSink(std::string path);
    void frame(const FrameView& view) override;
    // Each distinct row converted once, then written as many times as the blocks are tall.
    bool blocks(const BlockFrame& frame) override;
    void finish() override;

  private:
    void start(int frameWidth, int frameHeight);
    void arrangeBlocks(const BlockFrame& frame);
    [[noreturn]] void fail(int error);

    std::string path;
    bool toStdout = false;
    bool started = false;
    std::optional<StagedFile> file;
    StopGrace grace;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> fitted;
    std::vector<unsigned char> rgb;
    // Blocks: a black row, then one RGB24 row a source row; the frame's rows as pieces of it.
    int blockFactor = 0;
    ScaledPlace blockPlace;
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::vector<unsigned char> blockRows;
    std::vector<iovec> blockPieces;
};

} // namespace vishost
