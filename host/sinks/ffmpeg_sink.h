// GIF, MP4 and WebM through the ffmpeg command line. MP4 and WebM stream: frames go down a
// pipe as raw 32-bit pixels while ffmpeg encodes, the sound comes from a temporary WAV file.
// A GIF needs one palette for all its frames, so its frames are kept in a temporary file and
// ffmpeg runs twice at the end: once for the palette, once for the picture.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

#include "audio_file.h"
#include "sinks/frame_sink.h"

namespace vishost {

enum class VideoContainer { gif, mp4, webm };

// The program's full path if `program` names an executable (directly or on PATH), else "".
std::string findProgram(const std::string& program);

struct FfmpegJob {
    VideoContainer container = VideoContainer::mp4;
    int width = 0;
    int height = 0;
    FrameRate fps;
    std::string frames;  // raw bgr0 frames: "pipe:0" or a file
    std::string sound;   // a WAV file to mux, or "" (never for GIF)
    std::string palette; // GIF only: the palette image
    std::string out;
};

// The ffmpeg arguments (after the program name) that encode the job. MP4 and WebM pad odd
// sizes to even for their 4:2:0 encoders.
std::vector<std::string> ffmpegArguments(const FfmpegJob& job);
// The arguments that compute a GIF job's palette from its frames.
std::vector<std::string> gifPaletteArguments(const FfmpegJob& job);

class FfmpegSink final : public FrameSink {
  public:
    // `audio` may be null (no sound); otherwise its first `audioFrames` frames, padded with
    // silence, are muxed in.
    FfmpegSink(std::string ffmpeg, std::string path, VideoContainer container, FrameRate fps,
               const StereoAudio* audio, std::int64_t audioFrames);
    ~FfmpegSink() override;
    void frame(const FrameView& view) override;
    void finish() override;

  private:
    void start(int width, int height);
    // Starts ffmpeg with `args`; its standard input is `input` (or /dev/null when < 0).
    void spawn(const std::vector<std::string>& args, int input);
    // Waits for ffmpeg; throws RuntimeFailure with its last words unless it succeeded.
    void reap(const std::string& what);
    void writeAll(const void* bytes, std::size_t size);
    void cleanUp();

    std::string ffmpeg;
    FfmpegJob job;
    const StereoAudio* audio;
    std::int64_t audioFrames;
    std::string tempDir;
    int pipe = -1; // to a streaming ffmpeg
    std::FILE* gifFrames = nullptr;
    pid_t child = -1;
    std::vector<std::uint32_t> fitted;
};

} // namespace vishost
