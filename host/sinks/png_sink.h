// PNG output: the last frame into one file, or every frame into a folder as 000000.png,
// 000001.png, … Both appear under their names only once complete.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render/frame_sink.h"
#include "staged_output.h"

namespace vishost {

// Writes an 8-bit RGB PNG of `view`, replacing `path` only once it is whole. Throws
// RuntimeFailure naming the file when it fails.
void writePng(const std::string& path, const FrameView& view);

class PngSink final : public FrameSink {
  public:
    enum class Mode { lastFrame, folder };
    PngSink(std::string path, Mode mode);
    void frame(const FrameView& view) override;
    void finish() override;

  private:
    std::string path;
    Mode mode;
    long long index = 0;
    std::optional<StagedFolder> folder;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> last;
};

} // namespace vishost
