// Decoded sound: interleaved stereo floats at the file's own rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vishost {

struct StereoAudio {
    int sampleRate = 44100;
    std::vector<float> samples; // left, right, left, right, …

    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
};

// Decodes the first audio stream of anything FFmpeg reads (see sources/audio_decoder.h) into
// memory. Damage is played past, with one warning line on standard error; throws InputError
// naming the file and the reason when nothing of it decodes.
StereoAudio loadAudioFile(const std::string& path);

// Writes `frames` stereo frames as a 32-bit float WAV, padding with silence past the end of
// the sound. Throws RuntimeFailure when the file cannot be written or would pass the format's
// 4 GiB limit.
void writeWavFile(const std::string& path, const StereoAudio& audio, std::int64_t frames);

} // namespace vishost
