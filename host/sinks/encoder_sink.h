// Videos (MP4, MOV, MKV, WebM, GIF) encoded in this process with FFmpeg's libraries, on the
// thread that calls frame(): each frame is converted to the codec's pixels (an odd size padded
// with black to even where the codec needs it) and encoded as it comes, its stretch of sound
// encoded beside it; the sound is padded with silence or cut to the video's length. The muxer
// writes through our own AVIOContext into a staged file, which gets its name only once the
// trailer is written. A GIF's frames wait raw in a temporary file while its palette is found,
// and are mapped and encoded at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output_formats.h"
#include "render/frame_sink.h"

namespace vishost {

// A GIF's frames wait raw in the temporary folder, 4 bytes a pixel (about 610 MB for 2400
// frames of 335 × 190), and gathering them stops with an error when less than this would be
// left free there.
constexpr std::uint64_t gifSpaceReserve = 64ull << 20;

struct EncoderSettings {
    std::string path; // the output file
    const OutputFormat* format = nullptr;
    Encoding encoding;
    FrameRate fps;
    int soundRate = 0;              // the rate of the frames' sound to mux; 0: no sound
    std::int64_t plannedFrames = 0; // frames the run will render, 0 when not known
    // Further options handed to the video encoder as they are.
    std::vector<std::pair<std::string, std::string>> videoOptions;
};

class EncoderSink final : public FrameSink {
  public:
    explicit EncoderSink(EncoderSettings settings);
    // An unfinished output is dropped: the staged file never gets its name.
    ~EncoderSink() override;
    void frame(const FrameView& view) override;
    void finish() override;

  private:
    struct Work;
    EncoderSettings settings;
    std::unique_ptr<Work> work;
};

} // namespace vishost
