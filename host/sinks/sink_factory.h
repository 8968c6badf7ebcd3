// From the --out argument to the sink that writes it, by the rows of the outputs table.
#pragma once

#include <memory>
#include <string>

#include "output_formats.h"
#include "render/frame_sink.h"

namespace vishost {

struct OutputTarget {
    const OutputFormat* format = &formatOf(OutputKind::raw);
    std::string path; // "-" is standard output (raw only)

    OutputKind kind() const { return format->kind; }
};

// Classifies --out by its extension's row: "-" is raw; an existing folder, a path ending in
// "/" or one without an extension is a folder of numbered PNGs. Throws InputError for an
// extension no row has.
OutputTarget classifyOutput(const std::string& path);

// Checks, without creating anything, that the output can be written: its folder exists and
// is writable, an existing file is a writable regular file, an existing folder holds only
// frames of an earlier export, standard output is not a terminal. Throws InputError saying
// what is wrong.
void checkOutputWritable(const OutputTarget& target);

// Checks that a run of `frames` frames at `fps` fits the output's limits (a GIF's frame count
// and rate). Throws InputError.
void checkOutputLength(const OutputTarget& target, std::int64_t frames, FrameRate fps);

struct SinkInputs {
    FrameRate fps;
    int soundRate = 0;              // the rate of the frames' sound to mux into videos; 0: no sound
    std::int64_t plannedFrames = 0; // frames the run will render, 0 when not known
    Encoding encoding;              // for videos: from chooseEncoding
};

std::unique_ptr<FrameSink> makeSink(const OutputTarget& target, const SinkInputs& inputs);

} // namespace vishost
