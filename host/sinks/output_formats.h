// Every kind of --out, one row each: the extension, what writes it, the container and codecs a
// video uses, and what the format can carry (sound, how many frames, how fast). The command
// line's checks, the sink factory, the help and the output guard all read these rows, so a new
// format is one row here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vishost {

enum class OutputKind { raw, png, pngFolder, video };

// The largest frame an export takes (8K UHD).
constexpr int maxOutputWidth = 7680;
constexpr int maxOutputHeight = 4320;

// A libavcodec video encoder, under the name users give its codec ("h264"). Several encoders
// may share a name (AV1): the first one linked is used.
struct VideoCodec {
    const char* name;    // as --video-codec takes it
    const char* label;   // as people write it: "H.264"
    const char* encoder; // libavcodec's name: "libx264"
    int maxCrf;          // --crf from 0 to this; -1: the codec has no quality scale
    int defaultCrf;
    std::vector<const char*> presets; // --preset's words; empty: it has none
    const char* defaultPreset;
    bool evenSize; // 4:2:0 pictures: an odd width or height is padded with black to even
    // The encoder's options for a quality and a preset.
    std::vector<std::pair<std::string, std::string>> (*options)(int crf, const std::string& preset);
};

struct AudioCodec {
    const char* name;  // as --audio-codec takes it
    const char* label; // "AAC"
    const char* encoder;
    int defaultBitrate; // bits a second
};

struct OutputFormat {
    const char* extension; // ".mp4"; "" for the folder of numbered PNGs
    OutputKind kind;
    const char* container;                // libavformat's muxer, for videos
    std::vector<const char*> videoCodecs; // names; the first is the default
    std::vector<const char*> audioCodecs; // names; the first is the default; none: no sound
    std::int64_t maxFrames;               // 0: as many as a run has
    std::int64_t maxFps;                  // 0: any rate
    const char* help;                     // what --help says of it
};

// The rows, in the order --help lists them.
const std::vector<OutputFormat>& outputFormats();

// The row of an extension (".MP4" too), or null.
const OutputFormat* formatForExtension(const std::string& extension);
const OutputFormat& formatOf(OutputKind kind); // raw, png and pngFolder have one row each

// What the command line asked of the encoder; unset: the format's defaults.
struct EncodingChoices {
    std::optional<std::string> videoCodec;
    std::optional<int> crf;
    std::optional<std::string> preset;
    std::optional<std::string> audioCodec;
    std::optional<int> audioBitrate; // bits a second
    bool any() const { return videoCodec || crf || preset || audioCodec || audioBitrate; }
};

// The encoders and settings an export runs with.
struct Encoding {
    const VideoCodec* video = nullptr;
    int crf = 0;
    std::string preset;
    const AudioCodec* audio = nullptr; // null for a format without sound
    int audioBitrate = 0;
};

// Checks the choices against the format at `path` and the encoders this build's libraries
// have, and fills in the defaults. Throws InputError, naming what is available, for a codec
// the libraries lack or the container cannot carry, a value out of range, or a choice for an
// output that has no encoder.
Encoding chooseEncoding(const OutputFormat& format, const EncodingChoices& choices,
                        const std::string& path);

// Parses --audio-bitrate: "192k", "192000"; nullopt unless 8k to 512k.
std::optional<int> parseBitrate(const std::string& text);

// The Outputs section of --help, from the rows.
std::string outputsHelp();

} // namespace vishost
