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

// Decodes WAV, FLAC, OGG/Vorbis, Opus or MP3 through libsndfile. Mono is duplicated into both
// channels; of more channels the first two are kept. Non-finite samples become 0. Throws
// InputError naming the file and the reason when it is missing, empty, unreadable, truncated,
// corrupt, of an unsupported format or holds no sound.
StereoAudio loadAudioFile(const std::string& path);

// Writes `frames` stereo frames as a 32-bit float WAV, padding with silence past the end of
// the sound. Throws RuntimeFailure when the file cannot be written.
void writeWavFile(const std::string& path, const StereoAudio& audio, std::int64_t frames);

} // namespace vishost
