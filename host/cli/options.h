// The command line: what the user asked for, checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/frame_clock.h"
#include "analysis/spectrum.h"
#include "sinks/frame_scaler.h"
#include "sinks/output_formats.h"

namespace vishost {

struct Options {
    std::string plugin;
    std::vector<std::string> audio; // songs played in turn; none: the demo piece, unless a
                                    // spectrum file is replayed
    std::string spectrumFile;       // raw frames to replay; "-" is standard input
    std::string spectrumOut; // where to keep the frames handed to the plug-in; empty: nowhere
    bool list = false;
    bool listSources = false; // the sound server's capture sources
    // Capture what the system plays from this source ("": the monitor of the default output).
    std::optional<std::string> capture;
    bool config = false;
    int module = 0;
    std::optional<std::int64_t> frames;
    double startSeconds = 0;               // where the excerpt begins in the sound
    std::optional<double> durationSeconds; // how long it lasts (default: to the end)
    FrameRate fps{40, 1};
    std::string out;
    bool window = false;
    int zoom = 2;                       // the live view's size, and an export's when zoomGiven
    bool zoomGiven = false;             // exports too are zoom times the plug-in's size
    std::optional<FrameSize> size;      // the output's or the live view's size (default: the
                                        // plug-in's own, the live view at zoom times it)
    ScaleMode scale = ScaleMode::crisp; // how a window of fixed size is brought to that size
    int avOffsetMs = 0;                 // the live view's picture this much later than its sound
    SpectrumSettings spectrum;
    EncodingChoices encoding; // --video-codec, --crf, --preset, --audio-codec, --audio-bitrate
    std::optional<std::uint32_t> seed; // the clock the plug-in reads (default: the real one)
    bool verbose = false;
    bool singleThread = false; // every stage on the plug-in's thread, for comparing
};

// Either options to run with, or an exit: code and text (help, version or an error).
struct ParsedCommandLine {
    Options options;
    bool exit = false;
    int exitCode = 0;
    std::string text;      // printed on standard output (help, version)
    std::string errorText; // printed on standard error
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

} // namespace vishost
