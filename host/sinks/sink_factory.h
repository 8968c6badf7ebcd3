// From the --out argument to the sink that writes it.
#pragma once

#include <memory>
#include <string>

#include "audio_file.h"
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
// is writable, an existing file is writable, standard output is not a terminal, and ffmpeg
// is installed for the video kinds. Throws InputError saying what is wrong.
void checkOutputWritable(const OutputTarget& target, const std::string& ffmpeg);

struct SinkInputs {
    FrameRate fps;
    const StereoAudio* audio = nullptr; // sound to mux into videos, or null
    std::int64_t audioFrames = 0;
    std::string ffmpeg = "ffmpeg";
};

std::unique_ptr<FrameSink> makeSink(const OutputTarget& target, const SinkInputs& inputs);

} // namespace vishost
