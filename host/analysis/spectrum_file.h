// Raw spectrum frames as the player hands them over: 1152 bytes each, the 576 values of
// channel 0 followed by the 576 of channel 1. They are read frame by frame as the run needs
// them, so that neither a huge file nor an endless pipe is ever held in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "spectrum_size.h"

namespace vishost {

class SpectrumReader {
  public:
    // Opens a spectrum file, or standard input for "-". A regular file is checked at once: empty,
    // or not a whole number of frames, is an InputError naming it. A pipe, FIFO or terminal is
    // read on demand; its first frame is awaited here, so that an empty stream is refused before
    // the run starts too. Waits end early once `stopDescriptor` (when not -1) turns readable:
    // then stopped() is true and the reader has no frames.
    explicit SpectrumReader(const std::string& path, int stopDescriptor = -1);
    SpectrumReader(const SpectrumReader&) = delete;
    SpectrumReader& operator=(const SpectrumReader&) = delete;

    // The frame count of a regular file; nullopt for a stream, whose end shows only when read.
    std::optional<std::int64_t> frameCount() const { return count; }

    // Copies frame `index` (>= 0) into `out`; false past the end of the input, or once a stop
    // came while a stream was awaited. A stream is read forwards: the frames before `index` are
    // skipped, and an index it has passed gives the last frame read. Throws InputError when a
    // stream ends inside a frame or a read fails.
    bool read(std::int64_t index, std::uint8_t* out);

    // Whether read(index) answers without waiting: a file always; a stream once its frames up
    // to `index` came, it ended or a stop came. Takes what the stream sends within `limit` and
    // keeps it, so that a caller waits in slices and does other work between (the live view
    // hands over the user's keys).
    bool frameReady(std::int64_t index, std::chrono::milliseconds limit);

    bool stopped() const { return stopSeen; }
    // "standard input" or the path, as messages name the input.
    const std::string& name() const { return sourceName; }

  private:
    enum class StreamStep { frame, waiting, ended };
    bool readNextStreamFrame();
    // Takes what the stream sends within `timeoutMs` (-1: until something comes).
    StreamStep takeStream(int timeoutMs);

    // The input's descriptor, closed with the reader unless it is standard input.
    struct Descriptor {
        int fd = -1;
        bool owned = false;
        ~Descriptor();
    };

    std::string sourceName;
    Descriptor input;
    int stopFd = -1;
    std::optional<std::int64_t> count;
    std::int64_t fileStart =
        0; // where the frames begin in a regular file (standard input's offset)
    // A stream: the frames taken so far, the last of them, and whether it has ended.
    std::int64_t streamFrames = 0;
    std::uint8_t lastFrame[spectrumFrameBytes] = {};
    std::uint8_t partFrame[spectrumFrameBytes] = {}; // the next frame, while it comes
    std::size_t partBytes = 0;
    bool streamEnded = false;
    bool stopSeen = false;
};

} // namespace vishost
