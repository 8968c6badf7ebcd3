/*
 * Runs ffprobe on one media file and turns its flat key=value output into a Probe. The lines are
 * first collected in a map from owner to fields, and only then read, because a stream's type must
 * be known before its other fields can be assigned. A failed run goes the same way: whatever was
 * printed stays in the text, and fields without a usable value keep or get their fallbacks.
 */
#include "ffprobe.h"

#include <map>

#include "shell_command.h"

namespace vis::test {

namespace {

// "12.5" as a number; `fallback` for "N/A", empty or anything else.
double number(const std::string& text, double fallback) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // The whole text must be used: for "12.5x" stod stops after 4 of 5 characters, so the
        // fallback is returned.
        return used == text.size() ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

} // namespace

Probe probeMedia(const std::string& path) {
    // "file:" so that ffprobe, too, reads the name as a file and nothing else.
    const CommandResult ffprobe =
        runCommand("ffprobe -v error -count_packets -show_entries "
                   "stream=codec_type,codec_name,width,height,sample_rate,channels,duration_ts,"
                   "nb_read_packets,duration:format=duration -of flat " +
                   shellQuoted("file:" + path));
    Probe probe;
    probe.text = ffprobe.output;
    probe.readable = ffprobe.exitCode == 0;
    // Lines such as: streams.stream.0.codec_type="video", format.duration="2.021000".
    std::map<std::string, std::map<std::string, std::string>> owners; // "streams.stream.0"
    std::size_t begin = 0;
    while (begin < probe.text.size()) {
        // A last line without a newline ends at the text's size; begin then lies one past it and
        // the loop stops.
        const std::size_t end = std::min(probe.text.find('\n', begin), probe.text.size());
        const std::string line = probe.text.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t equals = line.find('=');
        // Searching backwards from the equals sign keeps dots in the value out of the split:
        // format.duration="2.021000" gives owner "format" and field "duration".
        const std::size_t dot = line.rfind('.', equals);
        if (equals == std::string::npos || dot == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        owners[line.substr(0, dot)][line.substr(dot + 1, equals - dot - 1)] = value;
    }
    for (auto& [owner, fields] : owners) {
        if (owner == "format") {
            // Indexing a missing field inserts an empty string, which number() turns into the
            // fallback.
            probe.seconds = number(fields["duration"], -1);
        } else if (fields["codec_type"] == "video" && !probe.hasVideo) {
            probe.hasVideo = true;
            probe.videoCodec = fields["codec_name"];
            probe.width = static_cast<int>(number(fields["width"], 0));
            probe.height = static_cast<int>(number(fields["height"], 0));
            probe.videoFrames = static_cast<std::int64_t>(number(fields["nb_read_packets"], 0));
            probe.videoSeconds = number(fields["duration"], -1);
        } else if (fields["codec_type"] == "audio" && !probe.hasAudio) {
            probe.hasAudio = true;
            probe.audioCodec = fields["codec_name"];
            probe.sampleRate = static_cast<int>(number(fields["sample_rate"], 0));
            probe.channels = static_cast<int>(number(fields["channels"], 0));
            probe.audioSamples = static_cast<std::int64_t>(number(fields["duration_ts"], -1));
            probe.audioSeconds = number(fields["duration"], -1);
        }
    }
    return probe;
}

} // namespace vis::test
