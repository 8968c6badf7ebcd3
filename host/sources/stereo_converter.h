// Decoded frames of any sample format, channel layout and rate as interleaved stereo floats at
// one fixed rate: swresample's standard down-mix, mono copied to both sides, non-finite
// samples made 0. Beyond the 64 channels swresample takes, the channels are mixed here
// (even ones to the left, odd ones to the right) and swresample only changes the rate.
#pragma once

#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace vishost {

class StereoConverter {
  public:
    explicit StereoConverter(int outputRate);
    ~StereoConverter();
    StereoConverter(const StereoConverter&) = delete;
    StereoConverter& operator=(const StereoConverter&) = delete;

    // Appends the frame's sound to `out`; 0, or a negative AVERROR when it cannot be converted.
    // A frame whose format, layout or rate differs from the last one's sets the converter anew.
    int convert(const AVFrame& frame, std::vector<float>& out);
    // Appends what the resampler still holds (only a change of rate leaves anything).
    void flush(std::vector<float>& out);

  private:
    int configure(const AVFrame& frame);
    bool matches(const AVFrame& frame) const;
    void zeroNonFinite(std::vector<float>& out, std::size_t from) const;
    // The frame mixed to interleaved stereo floats in `mixed`, by `ownMix`.
    void mixDown(const AVFrame& frame);

    int outputRate;
    SwrContext* swr = nullptr;
    int inputFormat = -1;
    int inputRate = 0;
    bool floatSource = false;
    AVChannelLayout inputLayout{};
    std::vector<double> ownMix; // left then right weights, for more channels than swresample's
    std::vector<float> mixed;
};

} // namespace vishost
