// The player's spectrum: per channel and frame a Hann-windowed FFT around a sample, its power
// gathered into 576 log-spaced bands and mapped in dB between a floor and a ceiling onto 0–255.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vishost {

constexpr int spectrumBands = 576;
// The plug-ins read the lower half of each channel, so the range given by lowHz and highHz is
// spread over the first 288 bands; the bands above continue the same spacing up to the
// Nyquist frequency and are 0 past it.
constexpr int spanBands = 288;

struct SpectrumSettings {
    double lowHz = 20.0;      // centre of band 0
    double highHz = 16000.0;  // centre of band 287
    double floorDb = -70.0;   // this level and below give 0
    double ceilingDb = -12.0; // this level and above give 255; 0 dB is a full-scale sine
};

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
    // silence.
    void analyse(const float* samples, std::int64_t frames, std::int64_t centre,
                 unsigned char (&out)[2][spectrumBands]);

    int fftSize() const { return size; }
    // The centre frequency of a band in Hz.
    double bandFrequency(int band) const;

  private:
    struct Band {
        int lowBin = 0;  // first bin inside the band
        int highBin = 0; // one past the last; empty when the band is narrower than a bin
        int nearBin = 0; // for narrow bands: power interpolated between nearBin and nearBin + 1
        float fraction = 0.0f;
        bool aboveNyquist = false;
    };
    struct Fft;

    void analyseChannel(const float* samples, std::int64_t frames, std::int64_t centre, int channel,
                        unsigned char* out);
    unsigned char levelOf(float power) const;

    int size;
    int rate;
    SpectrumSettings settings;
    std::vector<float> window;
    std::vector<Band> bands;
    std::vector<float> thresholds; // power at which each byte value 1–255 starts, then +inf
    // Levels by the top bits of a power's float: sign, exponent and four mantissa bits, so a
    // bucket spans a power ratio of 2^(1/16), 0.19 dB, less than one level step needs to be.
    static constexpr int bucketShift = 19;
    std::vector<unsigned char> bucketLevels;
    std::vector<float> power;
    std::unique_ptr<Fft> fft;
};

} // namespace vishost
