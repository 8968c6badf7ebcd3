// From the --out argument to the sink that writes it.
#pragma once

#include <memory>
#include <string>

#include "sinks/frame_sink.h"

namespace vishost {

enum class OutputKind { raw, png, pngFolder, gif, mp4, webm };

struct OutputTarget {
    OutputKind kind = OutputKind::raw;
    std::string path; // "-" is standard output (raw only)
};

// Classifies --out: "-" or .rgb raw, .png, .gif, .mp4, .webm; an existing folder, a path
// ending in "/" or one without an extension is a folder of numbered PNGs. Throws InputError
// for any other extension.
OutputTarget classifyOutput(const std::string& path);

// Checks, without creating anything, that the output can be written: its folder exists and
// is writable, an existing file is a writable regular file, an existing folder holds only
// frames of an earlier export, standard output is not a terminal, and ffmpeg is installed for
// the video kinds. Throws InputError saying what is wrong.
void checkOutputWritable(const OutputTarget& target, const std::string& ffmpeg);

// Checks that a run of `frames` frames fits the output (a GIF holds at most maxGifFrames).
// Throws InputError.
void checkOutputLength(const OutputTarget& target, std::int64_t frames, FrameRate fps);

struct SinkInputs {
    FrameRate fps;
    int soundRate = 0;              // the rate of the frames' sound to mux into videos; 0: no sound
    std::int64_t plannedFrames = 0; // frames the run will render, 0 when not known
    std::string ffmpeg = "ffmpeg";
};

std::unique_ptr<FrameSink> makeSink(const OutputTarget& target, const SinkInputs& inputs);

} // namespace vishost
