/*
 * Keeps the tables of video encoders, audio encoders and output formats, and answers questions
 * about them. The format rows hold codec names only; a name becomes an encoder row when it is
 * looked up against the libavcodec in use. A format row and the user's choices are checked
 * together to give an export's encoder settings, and the help text is built from the same rows and
 * lookup. Nothing changes the tables after start-up, so pointers and references into them stay
 * valid.
 */
#include "output_formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "errors.h"

namespace vishost {

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

const std::vector<const char*> x26xPresets = {"ultrafast", "superfast", "veryfast", "faster",
                                              "fast",      "medium",    "slow",     "slower",
                                              "veryslow",  "placebo"};

// Gives "0" to `highest` as C strings for a preset list. The pointers lead into static strings,
// all made on the first call before any pointer is handed out; growing the vector later could move
// them and leave earlier lists dangling. `highest` may be 13 at most: 13 gives 14 words, 8 gives
// 9.
std::vector<const char*> numberWords(int highest) {
    static std::vector<std::string> words;
    if (words.empty())
        for (int i = 0; i <= 13; ++i) words.push_back(std::to_string(i));
    std::vector<const char*> list;
    for (int i = 0; i <= highest; ++i) list.push_back(words[static_cast<std::size_t>(i)].c_str());
    return list;
}

// clang-format off
const std::vector<VideoCodec> videoCodecs = {
    {"h264", "H.264", "libx264", 51, 18, x26xPresets, "veryfast", true,
     [](int crf, const std::string& preset) -> Options {
         return {{"preset", preset}, {"crf", std::to_string(crf)}};
     }},
    // x265 writes its own log to standard error unless told not to. Frames encoded in parallel
    // take their decisions in the order the threads happen to finish: on a loaded machine 4 of
    // 30 runs came out different. One frame at a time (rows still in parallel) gives the same
    // bytes every run, for about 1.5 times the time.
    {"h265", "H.265", "libx265", 51, 22, x26xPresets, "veryfast", true,
     [](int crf, const std::string& preset) -> Options {
         return {{"preset", preset}, {"crf", std::to_string(crf)},
                 {"x265-params", "log-level=error:frame-threads=1"}};
     }},
    // Constant quality (no bitrate); "realtime" is libvpx's fastest deadline at its fastest
    // speed, the others trade time for size.
    {"vp9", "VP9", "libvpx-vp9", 63, 30, {"realtime", "good", "best"}, "realtime", true,
     [](int crf, const std::string& preset) -> Options {
         // Each preset word sets two options: "realtime" goes with cpu-used 8, "good" with 2 and
         // "best" with 0. A bitrate beside crf would make libvpx hold to the rate too, hence b=0.
         // So "good" at 30 becomes deadline=good, cpu-used=2, row-mt=1, b=0, crf=30.
         return {{"deadline", preset}, {"cpu-used", preset == "realtime" ? "8" : preset == "good"
                                                                         ? "2" : "0"},
                 {"row-mt", "1"}, {"b", "0"}, {"crf", std::to_string(crf)}};
     }},
    {"av1", "AV1", "libsvtav1", 63, 35, numberWords(13), "10", true,
     [](int crf, const std::string& preset) -> Options {
         // The preset is a number here, already checked against this row by chooseEncoding: 10
         // fits this encoder's 0 to 13 but is refused for the next row's 0 to 8.
         return {{"preset", preset}, {"crf", std::to_string(crf)}};
     }},
    {"av1", "AV1", "libaom-av1", 63, 35, numberWords(8), "8", true,
     [](int crf, const std::string& preset) -> Options {
         return {{"cpu-used", preset}, {"row-mt", "1"}, {"b", "0"}, {"crf", std::to_string(crf)}};
     }},
    {"gif", "GIF", "gif", -1, 0, {}, "", false,
     [](int, const std::string&) -> Options { return {}; }},
};

const std::vector<AudioCodec> audioCodecs = {
    {"aac", "AAC", "aac", 192000},
    {"opus", "Opus", "libopus", 160000},
};

// An empty help text marks the rows for which outputsHelp writes one itself, from the linked
// codecs. The order of the rows matters beyond the help, because formatOf gives the first row of a
// kind.
const std::vector<OutputFormat> formats = {
    {".rgb", OutputKind::raw, "", {}, {}, 0, 0,
     "raw RGB24 frames, top-down client pixels after every render (- : stdout)"},
    {".png", OutputKind::png, "", {}, {}, 0, 0, "the last frame"},
    {"", OutputKind::pngFolder, "", {}, {}, 0, 0,
     "every frame as FOLDER/000000.png, 000001.png, ... (also any path that is a folder or has "
     "no extension)"},
    {".gif", OutputKind::video, "gif", {"gif"}, {}, 2400, 50,
     "one palette for all frames; delays carry the remainder (no sound); at most 2400 frames "
     "(60 s at 40 fps) and 50 fps, gathered raw in $TMPDIR first (4 bytes a pixel), which must "
     "keep 64 MB free"},
    {".mp4", OutputKind::video, "mp4", {"h264", "h265"}, {"aac"}, 0, 0, ""},
    {".mov", OutputKind::video, "mov", {"h264", "h265"}, {"aac"}, 0, 0, ""},
    {".mkv", OutputKind::video, "matroska", {"h264", "h265", "vp9", "av1"}, {"aac", "opus"}, 0, 0,
     ""},
    {".webm", OutputKind::video, "webm", {"vp9", "av1"}, {"opus"}, 0, 0, ""},
};
// clang-format on

bool linked(const char* encoder) {
    return avcodec_find_encoder_by_name(encoder) != nullptr;
}

// The first linked encoder of that name, or null.
const VideoCodec* linkedVideoCodec(const std::string& name) {
    // Rows are tried in table order, so "av1" gives libsvtav1 when that is linked and otherwise
    // libaom-av1, if linked. The pointer leads into the table itself, so outputsHelp can compare
    // addresses to see which row is in use.
    for (const VideoCodec& codec : videoCodecs)
        if (name == codec.name && linked(codec.encoder)) return &codec;
    return nullptr;
}

const AudioCodec* linkedAudioCodec(const std::string& name) {
    for (const AudioCodec& codec : audioCodecs)
        if (name == codec.name && linked(codec.encoder)) return &codec;
    return nullptr;
}

// Puts `last` before the final word and `between` before the other later ones: three words give
// "a, b or c", two give "a or b". A single word gets no separator, and no words give an empty
// text.
std::string joined(const std::vector<std::string>& words, const char* last = " or ",
                   const char* between = ", ") {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return text;
}

// "h264 (libx264) or h265 (libx265)": the codecs of `names` this build can encode.
std::string availableVideo(const std::vector<const char*>& names) {
    std::vector<std::string> words;
    for (const char* name : names)
        if (const VideoCodec* codec = linkedVideoCodec(name))
            words.push_back(std::string(name) + " (" + codec->encoder + ")");
    return words.empty() ? "none in this build" : joined(words);
}

std::string availableAudio(const std::vector<const char*>& names) {
    std::vector<std::string> words;
    for (const char* name : names)
        if (const AudioCodec* codec = linkedAudioCodec(name))
            words.push_back(name == std::string(codec->encoder)
                                ? std::string(name)
                                : std::string(name) + " (" + codec->encoder + ")");
    return words.empty() ? "none in this build" : joined(words);
}

// Compares the text, not the pointers, because one side is a std::string. Serves both codec names
// and preset words; an empty list carries nothing.
bool carries(const std::vector<const char*>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

std::string formatName(const OutputFormat& format) {
    return format.kind == OutputKind::pngFolder ? std::string("a folder of PNGs")
                                                : std::string(format.extension);
}

// A codec's presets as words, or "0 to 13" for numbers.
std::string presetWords(const VideoCodec& codec, const char* last, const char* between) {
    // The first character of the first preset tells numbers from words. The range is read off the
    // first and last entries, so a numeric list must be in rising order, and a codec without
    // presets must not come here.
    if (std::isdigit(static_cast<unsigned char>(codec.presets.front()[0])))
        return std::string(codec.presets.front()) + " to " + codec.presets.back();
    return joined(std::vector<std::string>(codec.presets.begin(), codec.presets.end()), last,
                  between);
}

const VideoCodec& chooseVideo(const OutputFormat& format, const EncodingChoices& choices,
                              const std::string& path) {
    // Two failures are kept apart: the container cannot carry the codec, or it can but no encoder
    // for it is linked. With the container checked first, "vp9" for .mp4 is not reported as a
    // missing encoder.
    const std::string name = choices.videoCodec.value_or(format.videoCodecs.front());
    if (!carries(format.videoCodecs, name))
        throw InputError("--video-codec " + name + ": " + formatName(format) + " (" + path +
                         ") carries " + availableVideo(format.videoCodecs));
    const VideoCodec* codec = linkedVideoCodec(name);
    if (!codec)
        throw InputError("--video-codec " + name + ": this build's libavcodec has no " + name +
                         " encoder; " + formatName(format) + " can use " +
                         availableVideo(format.videoCodecs));
    return *codec;
}

} // namespace

const std::vector<OutputFormat>& outputFormats() {
    return formats;
}

const OutputFormat* formatForExtension(const std::string& extension) {
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The extension includes its dot: ".MP4" became ".mp4" above and matches. The folder row is
    // left out because its extension is empty, and a path without an extension would match it;
    // such a path gets null.
    for (const OutputFormat& format : formats)
        if (lower == format.extension && format.kind != OutputKind::pngFolder) return &format;
    return nullptr;
}

// Several rows share the kind video, and for that the first of them, .gif, would come back. A kind
// with no row gives the raw row.
const OutputFormat& formatOf(OutputKind kind) {
    for (const OutputFormat& format : formats)
        if (format.kind == kind) return format;
    return formats.front();
}

Encoding chooseEncoding(const OutputFormat& format, const EncodingChoices& choices,
                        const std::string& path) {
    Encoding encoding;
    // Only videos have an encoder: for the other kinds a single choice is an error, and without
    // one the result stays empty, with a null `video`.
    if (format.kind != OutputKind::video) {
        if (choices.any())
            throw InputError(
                "--video-codec, --crf, --preset, --audio-codec and --audio-bitrate "
                "are for videos; " +
                path + " is " +
                (format.kind == OutputKind::pngFolder ? "a folder of PNGs" : "not a video"));
        return encoding;
    }
    const VideoCodec& video = chooseVideo(format, choices, path);
    encoding.video = &video;
    const std::string codecText = std::string("--video-codec ") + video.name;
    // maxCrf is -1 for a codec without a quality scale. This comes before the range check, which
    // would otherwise report "0 to -1".
    if (choices.crf && video.maxCrf < 0)
        throw InputError("--crf: " + std::string(video.label) + " (" + path +
                         ") has no quality scale");
    if (choices.crf && (*choices.crf < 0 || *choices.crf > video.maxCrf))
        throw InputError("--crf " + std::to_string(*choices.crf) + ": " + video.label + " (" +
                         video.encoder + ") takes 0 to " + std::to_string(video.maxCrf));
    encoding.crf = choices.crf.value_or(video.defaultCrf);
    // Must come before the next check: an empty list carries nothing, and presetWords cannot
    // describe it.
    if (choices.preset && video.presets.empty())
        throw InputError("--preset: " + std::string(video.label) + " (" + path +
                         ") has no presets");
    if (choices.preset && !carries(video.presets, *choices.preset)) {
        throw InputError("--preset " + *choices.preset + ": " + video.label + " (" + video.encoder +
                         ") takes " + presetWords(video, " or ", ", "));
    }
    encoding.preset = choices.preset.value_or(video.defaultPreset);

    if (format.audioCodecs.empty()) {
        if (choices.audioCodec || choices.audioBitrate)
            throw InputError("--audio-codec and --audio-bitrate: " + formatName(format) + " (" +
                             path + ") carries no sound");
        return encoding;
    }
    const std::string name = choices.audioCodec.value_or(format.audioCodecs.front());
    if (!carries(format.audioCodecs, name))
        throw InputError("--audio-codec " + name + ": " + formatName(format) + " (" + path +
                         ") carries " + availableAudio(format.audioCodecs));
    encoding.audio = linkedAudioCodec(name);
    if (!encoding.audio)
        throw InputError("--audio-codec " + name + ": this build's libavcodec has no " + name +
                         " encoder; " + formatName(format) + " can use " +
                         availableAudio(format.audioCodecs));
    encoding.audioBitrate = choices.audioBitrate.value_or(encoding.audio->defaultBitrate);
    return encoding;
}

std::optional<int> parseBitrate(const std::string& text) {
    const bool kilo = !text.empty() && (text.back() == 'k' || text.back() == 'K');
    const std::string digits = kilo ? text.substr(0, text.size() - 1) : text;
    double value = 0;
    // from_chars stops at the first character it cannot use, so comparing `end` with the end of
    // the digits refuses "192kb" and "192 k". A lone "k" leaves no digits and is refused too.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    const double bits = kilo ? value * 1000 : value;
    // Written as a negated range so that NaN, which from_chars can read from "nan", fails as well.
    // "192k" gives 192000 and "64.5k" gives 64500; "7k" is below 8000 and refused.
    if (!(bits >= 8000 && bits <= 512000)) return std::nullopt;
    return static_cast<int>(std::lround(bits));
}

std::string outputsHelp() {
    std::string text = "Outputs (--out):\n";
    // "  NAME             help", wrapped at 96 columns under the help's first column.
    const auto line = [&](std::string name, const std::string& help) {
        // Pads the name to 17 columns, which with the two leading spaces makes the 19 of `indent`.
        // A longer name still gets one space, so it does not touch the help, and only its first
        // row sticks out.
        name.resize(std::max<std::size_t>(name.size() + 1, 17), ' ');
        std::string row = "  " + name;
        const std::string indent(19, ' ');
        std::size_t at = 0;
        while (at < help.size()) {
            std::size_t end = help.size();
            if (row.size() + (end - at) > 96) {
                // Finds the last space at which the row still fits: with 19 columns taken, the
                // search goes back from 77 characters past `at`, and 19 + 77 is 96. If there is
                // none, the row runs over to the next space or the end.
                end = help.rfind(' ', at + 96 - row.size());
                if (end == std::string::npos || end <= at) end = help.find(' ', at);
                if (end == std::string::npos) end = help.size();
            }
            text += row + help.substr(at, end - at) + "\n";
            row = indent;
            at = end < help.size() ? end + 1 : end;
        }
    };
    for (const OutputFormat& format : formats) {
        if (format.kind == OutputKind::raw)
            line("FILE" + std::string(format.extension) + ", -", format.help);
        if (format.kind == OutputKind::png) line("FILE.png", format.help);
        if (format.kind == OutputKind::pngFolder) line("FOLDER/", format.help);
        if (format.kind != OutputKind::video) continue;
        std::string help = format.help;
        if (help.empty()) {
            std::vector<std::string> video, audio;
            for (const char* name : format.videoCodecs)
                if (const VideoCodec* codec = linkedVideoCodec(name)) video.push_back(codec->label);
            for (const char* name : format.audioCodecs)
                if (const AudioCodec* codec = linkedAudioCodec(name)) audio.push_back(codec->label);
            help = joined(video) + " video (" + video.front() + " unless --video-codec), " +
                   joined(audio) + " sound; sizes padded to even";
        }
        line("FILE" + std::string(format.extension), help);
    }
    text += "  Videos are encoded in this program with FFmpeg's libraries; the codecs of this "
            "build:\n";
    for (const VideoCodec& codec : videoCodecs) {
        // Leaves out codecs without a quality scale and rows the lookup would not choose. With
        // both AV1 encoders linked, only libsvtav1 is listed, with its own presets and defaults.
        if (codec.maxCrf < 0 || linkedVideoCodec(codec.name) != &codec) continue;
        line("", std::string(codec.name) + " (" + codec.encoder + "): --crf 0-" +
                     std::to_string(codec.maxCrf) + " (default " +
                     std::to_string(codec.defaultCrf) + "), --preset " +
                     presetWords(codec, "|", "|") + " (default " + codec.defaultPreset + ")");
    }
    for (const AudioCodec& codec : audioCodecs)
        if (linked(codec.encoder))
            line("", std::string(codec.name) + " (" + codec.encoder + "): --audio-bitrate " +
                         std::to_string(codec.defaultBitrate / 1000) + "k by default");
    return text;
}

} // namespace vishost
