// GIF, MP4 and WebM through the ffmpeg program. MP4 and WebM stream: frames go down one pipe as
// raw 32-bit pixels and the sound down another as raw floats while ffmpeg encodes; ffmpeg pads
// the sound with silence or cuts it to the video's length. A GIF needs one palette for all its
// frames: they stream to an ffmpeg that computes it while they are also gathered in an unnamed
// temporary file, from which a second ffmpeg makes the picture at the end. ffmpeg writes into
// an unnamed file in the output's folder, which gets its name only once ffmpeg finished well.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// The fastest rate a GIF shows faithfully: frames of 2 hundredths of a second.
constexpr std::int64_t maxGifFps = 50;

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
    int soundRate = 0;              // the rate of the frames' sound to mux (MP4, WebM); 0: no sound
    std::int64_t plannedFrames = 0; // frames the run will render, 0 when not known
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
    // Sends what waits for ffmpeg's two pipes, in whatever order ffmpeg reads them, until the
    // frames are sent or ffmpeg may be waiting for sound that the next frames bring; `ending`
    // sends everything. The sink waits only on the frames' pipe and only while ffmpeg is not
    // waiting for sound, so the two can never wait for each other. False when the grace after
    // a stop ran out first.
    bool pump(bool ending);
    void feedSound();
    void feedVideo();
    // Runs one ffmpeg pass to its end. Throws RuntimeFailure unless it finished well.
    void runPass(const std::vector<std::string>& args, const std::vector<int>& descriptors);
    // Waits for the running ffmpeg and throws RuntimeFailure, with `what` and ffmpeg's last
    // words, unless it finished well.
    void reap(const std::string& what);
    [[noreturn]] void giveUpAfterStop();
    std::string ffmpegWords() const;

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
    // Bytes on their way to one of ffmpeg's pipes.
    class Outgoing {
      public:
        void append(std::span<const std::byte> bytes) {
            const auto* first = reinterpret_cast<const char*>(bytes.data());
            waitingData.insert(waitingData.end(), first, first + bytes.size());
        }
        std::size_t waiting() const { return waitingData.size() - done; }
        const char* waitingBytes() const { return waitingData.data() + done; }
        void sent(std::size_t bytes) {
            done += bytes;
            if (done == waitingData.size()) {
                clear();
            } else if (done > waiting() && done >= (1u << 20)) {
                // What was sent goes once it outweighs what waits: each byte moves about once.
                waitingData.erase(waitingData.begin(),
                                  waitingData.begin() + static_cast<std::ptrdiff_t>(done));
                done = 0;
            }
        }
        void clear() {
            waitingData.clear();
            done = 0;
        }
        // Drops what waits beyond its first `bytes`.
        void keepFirst(std::size_t bytes) {
            if (bytes < waiting()) waitingData.resize(done + bytes);
            if (waiting() == 0) clear();
        }

      private:
        std::vector<char> waitingData;
        std::size_t done = 0;
    };
    Outgoing video;
    Outgoing sound;
    bool videoEnded = false;
    bool soundEnded = false;
    std::uint64_t videoSentInAll = 0; // bytes of frames ffmpeg took
};

} // namespace vishost
