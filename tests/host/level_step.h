// Sounds that step from a quiet opening to loud, made by the real ffmpeg, and what the
// spectra show after the step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysed_frames.h"
#include "shell_command.h"
#include "sources/audio_file.h"

namespace vishost::test {

inline double rmsDb(const StereoAudio& audio) {
    double squares = 0;
    for (float v : audio.samples) squares += static_cast<double>(v) * v;
    return 10.0 * std::log10(squares / static_cast<double>(audio.samples.size()));
}

constexpr int quietSeconds = 5;

// `input` (ffmpeg's input options) written to `folder` as stereo float WAV at -10 dB RMS, its
// first quietSeconds turned down by 35 dB (to about -45 dB); "" when ffmpeg failed.
inline std::string makeLevelStep(const std::string& folder, const std::string& name,
                                 const std::string& input) {
    const std::string plain = folder + "/" + name + "-plain.wav";
    const std::string stepped = folder + "/" + name + "-step.wav";
    using vis::test::commandSucceeds;
    if (!commandSucceeds("ffmpeg -v error -nostdin -y " + input + " -ac 2 -c:a pcm_f32le '" +
                         plain + "'"))
        return "";
    const double gain = -10 - rmsDb(loadAudioFile(plain));
    if (!commandSucceeds("ffmpeg -v error -nostdin -y -i '" + plain + "' -af \"volume=" +
                         std::to_string(gain) + "dB,volume=-35dB:enable='lt(t," +
                         std::to_string(quietSeconds) + ")'\" -c:a pcm_f32le '" + stepped + "'"))
        return "";
    return stepped;
}

// The frames of `all` (1152 bytes each) where more than a quarter of the values 0-287 of
// either channel are 250 or more: the jets run off the top, the analyser's bars stand there.
inline int pinnedFrames(const std::vector<unsigned char>& all) {
    int pinned = 0;
    for (std::size_t at = 0; at + 2 * spectrumBands <= all.size(); at += 2 * spectrumBands) {
        bool full = false;
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const auto* values = &all[at + channel * spectrumBands];
            full |= std::count_if(values, values + spanBands, [](int v) { return v >= 250; }) >
                    spanBands / 4;
        }
        pinned += full;
    }
    return pinned;
}

// The frames [first, end) of `all` whose median of values 0-287 stands above 160, the top of
// where the medians keep: how long the picture stays too bright after a rise.
inline int brightFrames(const std::vector<unsigned char>& all, std::size_t first, std::size_t end) {
    int bright = 0;
    for (std::size_t k = first; k < end && (k + 1) * 2 * spectrumBands <= all.size(); ++k)
        bright += medianOf(lowValues(all, k, k + 1)) > 160;
    return bright;
}

} // namespace vishost::test
