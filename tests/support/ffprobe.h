// What the ffprobe program reads in a media file: the first video and audio stream, the whole.
#pragma once

#include <cstdint>
#include <string>

namespace vis::test {

struct Probe {
    bool readable = false; // ffprobe read the file without an error
    // The first video stream: size, frames (packets read) and seconds (< 0 if unknown).
    bool hasVideo = false;
    std::string videoCodec;
    int width = 0, height = 0;
    std::int64_t videoFrames = 0;
    double videoSeconds = -1;
    // The first audio stream: codec, rate, channels, samples and seconds (< 0 if unknown).
    bool hasAudio = false;
    std::string audioCodec;
    int sampleRate = 0, channels = 0;
    std::int64_t audioSamples = -1;
    double audioSeconds = -1;
    double seconds = -1; // of the whole file
    std::string text;    // what ffprobe said
};

// Every packet is counted, so this reads the whole file.
Probe probeMedia(const std::string& path);

} // namespace vis::test
