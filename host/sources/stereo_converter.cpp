/*
 * Turns decoded audio frames into interleaved stereo floats, building a swresample context for the
 * input at hand and rebuilding it when a frame no longer fits. Each frame is checked against the
 * stored format, rate and layout; on a change the old context is drained into the output before it
 * is freed. Input with too many channels is first mixed into a member buffer that then feeds
 * swresample in place of the frame's own planes. Samples the resampler still holds after the last
 * frame come out only through a separate flush. A failed setup leaves no context, so the next
 * frame tries again.
 */
#include "stereo_converter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <bit>
#include <cstdint>

namespace vishost {

namespace {

// swresample refuses layouts of more channels (its internal SWR_CH_MAX).
constexpr int swresampleMaxChannels = 64;

// Mono goes to both sides at full level (swresample's default would lower it by 3 dB); a
// layout it cannot mix (unnamed channels) averages the even channels to the left and the odd
// ones to the right.
std::vector<double> plainMatrix(int channels) {
    // Two rows of weights, left then right, each `channels` long: the weight of input c for side s
    // is at s * channels + c, the order swr_set_matrix() reads with a stride of `channels`.
    std::vector<double> matrix(static_cast<std::size_t>(2 * channels), 0.0);
    // One channel must return here: channels / 2 below would be an integer division by zero.
    if (channels == 1) {
        matrix[0] = matrix[1] = 1.0;
        return matrix;
    }
    // Each side's weights add up to 1, so full-scale input cannot exceed full scale. With 5
    // channels, left takes 0, 2 and 4 at 1/3 each, right takes 1 and 3 at 1/2 each; channel 3
    // lands at index 1 * 5 + 3 = 8.
    const double left = 1.0 / ((channels + 1) / 2), right = 1.0 / (channels / 2);
    for (int c = 0; c < channels; ++c)
        matrix[static_cast<std::size_t>((c % 2) * channels + c)] = c % 2 ? right : left;
    return matrix;
}

// Sample `index` of `channel` in `frame` as a float; `format` is the frame's, packed or planar.
float sampleAt(const AVFrame& frame, AVSampleFormat format, int channels, int channel, int index) {
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // extended_data has a pointer for every planar channel, while an AVFrame's data array stops at
    // 8. Packed formats have a single plane, where sample 2 of channel 1 in stereo is at 2 * 2 + 1
    // = 5.
    const std::uint8_t* plane = frame.extended_data[planar ? channel : 0];
    const std::size_t at = planar ? static_cast<std::size_t>(index)
                                  : static_cast<std::size_t>(index) * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned bytes have silence at 128: 0 gives -1.0 and 255 gives about 0.992.
        return (plane[at] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const std::int16_t*>(plane)[at] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
        // Divided as a double, which holds every 32-bit integer exactly, so rounding happens once,
        // in the cast to float.
        return static_cast<float>(reinterpret_cast<const std::int32_t*>(plane)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
        return static_cast<float>(
            static_cast<double>(reinterpret_cast<const std::int64_t*>(plane)[at]) /
            9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL:
        return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default:
        return 0.0f;
    }
}

// Must list the same formats as sampleAt(), whose default would turn a missing one into silence;
// configure() refuses such a format instead.
bool mixableFormat(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

} // namespace

StereoConverter::StereoConverter(int outputRate) : outputRate(outputRate) {}

StereoConverter::~StereoConverter() {
    swr_free(&swr);
    av_channel_layout_uninit(&inputLayout);
}

bool StereoConverter::matches(const AVFrame& frame) const {
    // A null context never matches, which covers the first frame and one after a failed
    // configure(). A comparison error is negative, so it counts as a difference too.
    return swr && frame.format == inputFormat && frame.sample_rate == inputRate &&
           av_channel_layout_compare(&frame.ch_layout, &inputLayout) == 0;
}

int StereoConverter::configure(const AVFrame& frame) {
    swr_free(&swr);
    av_channel_layout_uninit(&inputLayout);
    int result = av_channel_layout_copy(&inputLayout, &frame.ch_layout);
    if (result < 0) return result;
    inputFormat = frame.format;
    inputRate = frame.sample_rate;
    const AVSampleFormat packed =
        av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format));
    // Tested on the packed form so that planar float and double count as well.
    floatSource = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;

    const int channels = frame.ch_layout.nb_channels;
    // plainMatrix() and the layouts below need at least one channel.
    if (channels <= 0) return AVERROR_INVALIDDATA;
    ownMix.clear();
    if (channels > swresampleMaxChannels) {
        // More channels than swresample takes: the plain matrix mixes them to stereo here,
        // and swresample only changes the rate.
        if (!mixableFormat(static_cast<AVSampleFormat>(frame.format))) return AVERROR(ENOSYS);
        ownMix = plainMatrix(channels);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        result = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, outputRate, &stereo,
                                     AV_SAMPLE_FMT_FLT, frame.sample_rate, 0, nullptr);
        if (result >= 0) result = swr_init(swr);
        if (result < 0) swr_free(&swr);
        return result;
    }
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, channels);
    else if ((result = av_channel_layout_copy(&layout, &frame.ch_layout)) < 0)
        return result;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;

    // swresample's own matrix first where it knows the channels, then the plain one.
    for (bool plain : {channels == 1 || layout.order != AV_CHANNEL_ORDER_NATIVE, true}) {
        // The first round uses swresample's own matrix only for a native layout of two or more
        // channels; the second always sets the plain one. Each round starts from a fresh context,
        // and the matrix has to be set before swr_init().
        swr_free(&swr);
        result = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, outputRate, &layout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                     0, nullptr);
        if (result >= 0 && plain) {
            const std::vector<double> matrix = plainMatrix(channels);
            result = swr_set_matrix(swr, matrix.data(), channels);
        }
        if (result >= 0) result = swr_init(swr);
        if (result >= 0) break;
    }
    av_channel_layout_uninit(&layout);
    if (result < 0) swr_free(&swr);
    return result;
}

int StereoConverter::convert(const AVFrame& frame, std::vector<float>& out) {
    if (!matches(frame)) {
        // Must come before configure(), which frees the context with the samples it holds and
        // overwrites floatSource, still needed to clean the old input's tail.
        flush(out);
        if (const int result = configure(frame); result < 0) return result;
    }
    // An upper bound in frames, counting what the resampler has buffered; the vector is cut back
    // to the real count after the conversion.
    const int room = swr_get_out_samples(swr, frame.nb_samples);
    if (room < 0) return room;
    const std::uint8_t* const* input = frame.extended_data;
    const std::uint8_t* mixedInput = nullptr;
    if (!ownMix.empty()) {
        mixDown(frame);
        mixedInput = reinterpret_cast<const std::uint8_t*>(mixed.data());
        // Packed stereo is one plane, so a single pointer serves as the plane array.
        input = &mixedInput;
    }
    const std::size_t start = out.size();
    out.resize(start + 2 * static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
    const int got =
        swr_convert(swr, &target, room, const_cast<const std::uint8_t**>(input), frame.nb_samples);
    // On an error this drops the room just added, leaving `out` as it was before this frame's
    // conversion.
    out.resize(start + 2 * static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return got;
    zeroNonFinite(out, start);
    return 0;
}

void StereoConverter::mixDown(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Zeroed for every frame because the loop below adds each channel onto its side.
    mixed.assign(2 * static_cast<std::size_t>(frame.nb_samples), 0.0f);
    for (int i = 0; i < frame.nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            const std::size_t side = static_cast<std::size_t>(c % 2);
            mixed[2 * static_cast<std::size_t>(i) + side] += static_cast<float>(
                ownMix[side * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] *
                sampleAt(frame, format, channels, c, i));
        }
}

void StereoConverter::flush(std::vector<float>& out) {
    if (!swr) return;
    const int room = swr_get_out_samples(swr, 0);
    if (room <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + 2 * static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
    // Null input tells swresample that no more is coming, so it hands out its delayed samples.
    const int got = swr_convert(swr, &target, room, nullptr, 0);
    out.resize(start + 2 * static_cast<std::size_t>(got > 0 ? got : 0));
    zeroNonFinite(out, start);
}

// Infinities and NaNs of float sources become silence; integers always mix to finite values.
void StereoConverter::zeroNonFinite(std::vector<float>& out, std::size_t from) const {
    if (!floatSource) return;
    // Only samples from `from` on are new. An exponent of all ones marks both infinities and NaNs;
    // 1.0f is 0x3F800000 and stays.
    for (std::size_t i = from; i < out.size(); ++i)
        if ((std::bit_cast<std::uint32_t>(out[i]) & 0x7F800000u) == 0x7F800000u) out[i] = 0.0f;
}

} // namespace vishost
