// The player's spectrum: per channel and frame a Hann-windowed FFT around a sample, its power
// gathered into 576 log-spaced bands and mapped in dB onto 0–255, either between a fixed floor
// and ceiling or following the music's recent loudness.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "real_fft.h"
#include "running_level.h"
#include "sources/sound_span.h"
#include "spectrum_size.h"

namespace vishost {

constexpr int spectrumBands = spectrumLength;
// The plug-ins read the lower half of each channel, so the range given by lowHz and highHz is
// spread over the first 288 bands; the bands above continue the same spacing up to the
// Nyquist frequency and are 0 past it.
constexpr int spanBands = 288;

enum class LevelMode { automatic, fixed };

struct SpectrumSettings {
    double lowHz = 20.0;     // centre of band 0
    double highHz = 16000.0; // centre of band 287
    LevelMode levels = LevelMode::automatic;
    double floorDb = -70.0;   // fixed levels: this level and below give 0
    double ceilingDb = -12.0; // fixed levels: this and above give 255; 0 dB is a full-scale sine
    // Automatic levels: the share of a band's running excess over the running median that is
    // taken off it (0: one level for all bands).
    double bandFollow = 0.6;
};

// The automatic levels. A band's level is its power in dB, raised by tiltDbPerOctave per
// octave above tiltPivotHz (and lowered below it) so that pink noise, whose power per FFT bin
// falls by 3 dB an octave, shows flat; rangeDb spans 0–255 (90 dB: wide enough that a loud
// track's peaks stay below the top while its median sits mid-height). The range moves with the
// music: for each FFT window of sound, one after the other, the median level of bands 0–287 of the
// two channels' mean is measured, and the running mean of those medians (RunningLevel, time
// constant timeConstantSeconds) is placed at medianLevel; a frame counts the windows that end
// by the end of its own. A rise is followed within a few frames: when the running mean of the
// medians over riseTimeConstantSeconds stands more than riseMarginDb above the level, the level
// is lifted to riseMarginDb under it, so that the first loud frames after a quiet opening show
// bright but not pinned at the top; a fall is followed at the slow mean's pace. Windows whose
// median is under gateDb (silence, dither) leave the level as it was. A band whose own running
// level (same windows, same weights) stands above that running median is lowered by
// SpectrumSettings::bandFollow of the excess: a region that is always loud (the bass of mastered
// music) shows high, but not pinned at 255, and still moves with its beats and notes.
struct AutoLevels {
    static constexpr double rangeDb = 90.0;
    static constexpr double medianLevel = 75.0;
    static constexpr double tiltDbPerOctave = 3.0;
    static constexpr double tiltPivotHz = 1000.0;
    static constexpr double timeConstantSeconds = 4.0;
    // A beat rarely lifts the level (it would darken the music after it); a rise of 35 dB
    // shows within three frames at about 45 levels above medianLevel.
    static constexpr double riseTimeConstantSeconds = 0.05;
    static constexpr double riseMarginDb = 16.0;
    static constexpr double gateDb = -110.0; // against a full-scale sine
    static constexpr double initialDb = 0.0; // before any sound: only the loudest show
};

// Sample values as the analysis reads them: NaN and magnitudes below the smallest normal
// float are 0 (denormals would only slow the arithmetic); magnitudes above sampleLimit (+60 dB
// over full scale) are that limit, so that no power overflows a float.
constexpr float sampleLimit = 1000.0f;
inline float boundedSample(float x) {
    const float magnitude = std::fabs(x);
    const float bounded = std::copysign(magnitude < sampleLimit ? magnitude : sampleLimit, x);
    return magnitude >= 1.17549435e-38f ? bounded : 0.0f; // false for NaN too
}

// The FFT size for a sample rate: the smallest power of two (256 to 32768) whose bins are at
// most 24 Hz apart, about 46 ms of sound at 44.1 or 48 kHz.
int fftSizeFor(int sampleRate);

class SpectrumAnalyser {
  public:
    SpectrumAnalyser(int sampleRate, const SpectrumSettings& settings);
    ~SpectrumAnalyser();
    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    // Fills out[0] (left) and out[1] (right) from the window of fftSize() frames centred on
    // frame `centre` of interleaved stereo `samples` (`frames` long); sound outside it is
    // silence. Any sample value is accepted (see boundedSample). With automatic levels the
    // result depends on the sound before `centre` too, but not on earlier calls.
    void analyse(const float* samples, std::int64_t frames, std::int64_t centre,
                 unsigned char (&out)[spectrumChannelCount][spectrumBands]) {
        analyse(SoundSpan{samples, 0, frames, frames}, centre, out);
    }
    // The same from part of the sound: it must hold frames centre − fftSize() / 2 to
    // centre + fftSize() / 2 of it (the window, which holds the automatic levels' last block),
    // and with automatic levels every frame from where the previous call's part began.
    void analyse(const SoundSpan& sound, std::int64_t centre,
                 unsigned char (&out)[spectrumChannelCount][spectrumBands]);

    // No later call asks for a frame before `frame` (a stream that never steps back): with
    // automatic levels, what a step back there would start from goes.
    void forgetBefore(std::int64_t frame);

    int fftSize() const { return size; }
    // The centre frequency of a band in Hz.
    double bandFrequency(int band) const;

  private:
    struct Band {
        int lowBin = 0;  // first bin inside the band
        int highBin = 0; // one past the last; empty when the band is narrower than a bin
        int nearBin = 0; // for narrow bands: power interpolated between nearBin and nearBin + 1
        float fraction = 0.0f;
    };

    // Fills the FFT input with the window of `channel` (2: the mean of both) starting at
    // frame `first`, transforms it and gathers bandPower.
    void measureBands(const SoundSpan& sound, std::int64_t first, int channel);
    // Automatic levels: how many dB a band is raised: the tilt, less the excess of the
    // strongest of its bins over one bin for noise.
    double autoTiltDb(int band) const;
    // The unrounded level of band i for bandPower[i], before the frame's shift.
    float bandLevel(int i, float power) const;
    // The median level of bands 0–287 of the mean of both channels over frames
    // [block · size, (block + 1) · size); writes those bands' levels to `levels`.
    double blockMedian(const SoundSpan& sound, std::int64_t block, float* levels);

    int size;
    int rate;
    SpectrumSettings settings;
    std::vector<float> window;
    std::vector<Band> bands; // the bands below the Nyquist frequency; the rest are 0
    // A band's level, before rounding, is levelsPerPowerDoubling · log2(power) +
    // bandOffset[band] + the frame's shift (automatic levels only).
    float levelsPerPowerDoubling = 0.0f;
    std::vector<float> bandOffset;
    std::unique_ptr<RunningLevel> running; // automatic levels only
    std::vector<float> medianScratch;
    std::vector<float> frameOffset; // bandOffset with this frame's shifts
    std::vector<float> power;
    std::vector<float> bandPower;
    std::unique_ptr<RealFft> fft;
};

} // namespace vishost
