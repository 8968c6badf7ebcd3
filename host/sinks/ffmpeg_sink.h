// GIF, MP4 and WebM through the ffmpeg program. MP4 and WebM stream: frames go down one pipe as
// raw 32-bit pixels and the sound down another as raw floats while ffmpeg encodes; ffmpeg pads
// the sound with silence or cuts it to the video's length. A GIF needs one palette for all its
// frames: they stream to an ffmpeg that computes it while they are also gathered in an unnamed
// temporary file, from which a second ffmpeg makes the picture at the end. ffmpeg writes into
// an unnamed file in the output's folder, which gets its name only once ffmpeg finished well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "sinks/child_process.h"
#include "sinks/frame_sink.h"
#include "sinks/staged_output.h"
#include "sinks/stop_grace.h"

namespace vishost {

enum class VideoContainer { gif, mp4, webm };

// A GIF holds at most this many frames (60 s at 40 fps). Its frames wait raw in the temporary
// folder, 4 bytes a pixel (about 610 MB for 2400 frames of 335 × 190), and gathering them
// stops with an error when less than gifSpaceReserve would be left free there.
constexpr std::int64_t maxGifFrames = 2400;
constexpr std::uint64_t gifSpaceReserve = 64ull << 20;

// The program's full path if `program` names an executable (directly or on PATH), else "".
std::string findProgram(const std::string& program);

struct FfmpegJob {
    VideoContainer container = VideoContainer::mp4;
    int width = 0;
    int height = 0;
    FrameRate fps;
    std::string frames; // raw bgr0 frames: "pipe:0" or a file
    std::string sound;  // raw stereo f32le at soundRate: "pipe:3", or "" (never for GIF)
    int soundRate = 44100;
    std::string palette; // GIF only: the palette image
    std::string out;     // a "file:" URL
};

// The ffmpeg arguments (after the program name) that encode the job. MP4 and WebM pad odd
// sizes to even for their 4:2:0 encoders.
std::vector<std::string> ffmpegArguments(const FfmpegJob& job);
// The arguments that compute a GIF job's palette from its frames.
std::vector<std::string> gifPaletteArguments(const FfmpegJob& job);

struct VideoSettings {
    std::string ffmpeg; // the program's path
    std::string path;   // the output file
    VideoContainer container = VideoContainer::mp4;
    FrameRate fps;
    const StereoAudio* audio = nullptr; // sound to mux (MP4, WebM), or null
    std::int64_t audioFrames = 0;       // how much of it the run covers
    std::int64_t plannedFrames = 0;     // frames the run will render, 0 when not known
};

class FfmpegSink final : public FrameSink {
  public:
    explicit FfmpegSink(VideoSettings settings);
    ~FfmpegSink() override;
    void frame(const FrameView& view) override;
    void finish() override;

  private:
    void start(int width, int height);
    void startStream();
    void gather(const std::uint32_t* pixels);
    // Sends `size` bytes of frames and, alongside, as much sound as ffmpeg takes; at least
    // `soundGoal` bytes of sound must have gone before it returns. False when the grace after a
    // stop ran out first.
    bool pump(const char* frames, std::size_t size, std::size_t soundGoal);
    void feedSound();
    // Runs one ffmpeg pass to its end. Throws RuntimeFailure unless it finished well.
    void runPass(const std::vector<std::string>& args, const std::vector<int>& descriptors);
    // Waits for the running ffmpeg and throws RuntimeFailure, with `what` and ffmpeg's last
    // words, unless it finished well.
    void reap(const std::string& what);
    [[noreturn]] void giveUpAfterStop();
    std::string ffmpegWords() const;
    std::size_t soundBytesFor(std::int64_t frames) const;

    VideoSettings settings;
    FfmpegJob job;
    StopGrace grace;
    bool started = false;
    std::int64_t framesSent = 0;
    std::vector<std::uint32_t> fitted;
    std::optional<StagedFile> output;
    std::optional<TempFile> log;
    std::optional<TempFile> gifFrames;
    std::optional<TempFile> palette;
    std::string scratchFolder;
    std::optional<ChildProcess> encoder;
    UniqueFd videoPipe;
    UniqueFd soundPipe;
    const char* sound = nullptr;
    std::size_t soundBytes = 0;
    std::size_t soundSent = 0;
};

} // namespace vishost
