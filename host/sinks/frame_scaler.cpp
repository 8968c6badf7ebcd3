/*
 * Turns frames of a changing source size into frames of one output size, either by repeating or
 * dropping whole pixels or by filtering through swscale. The work that depends on the sizes is
 * done once in arrange() and reused until a frame of another size comes, so the layout, the planes
 * and the swscale context all belong to the last source size seen. ScalingSink first offers the
 * sink behind it the unscaled frame plus its layout, and draws the full picture only when there is
 * no such layout or the sink declines it.
 */
#include "frame_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <tuple>

#include "errors.h"

namespace vishost {

namespace {

// An odd remainder puts the extra column or row at the right or bottom: 1675 wide in 1920 leaves
// 245, so the left border is 122 and the right 123.
ScaledPlace centred(int width, int height, FrameSize output) {
    return {(output.width - width) / 2, (output.height - height) / 2, width, height};
}

// Rounded up because pixel 0 is kept too: 335 columns at divisor 2 keep 0, 2, ... 334, which is
// 168.
int ceilDivide(int value, int divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

// Both source sides must be above zero; FrameScaler turns empty frames away before it gets here.
// For 335 × 190 in 1920 × 1080 both quotients are 5, giving 1675 × 950 at (122, 65).
std::pair<int, ScaledPlace> crispPlace(FrameSize source, FrameSize output) {
    const int factor = std::min(output.width / source.width, output.height / source.height);
    if (factor >= 1)
        return {factor, centred(source.width * factor, source.height * factor, output)};
    // A factor of 0 means the source exceeds the output on some side, so divisor 1 cannot fit and
    // the search starts at 2. The rounded-up size never drops below 1, so the loop ends only for
    // an output of at least 1 × 1.
    int divisor = 2;
    while (ceilDivide(source.width, divisor) > output.width ||
           ceilDivide(source.height, divisor) > output.height)
        ++divisor;
    return {-divisor,
            centred(ceilDivide(source.width, divisor), ceilDivide(source.height, divisor), output)};
}

ScaledPlace smoothPlace(FrameSize source, FrameSize output) {
    // Widths compared in 64 bits: 7680 × 4320-sized products stay exact.
    const std::int64_t across = std::int64_t{source.width} * output.height;
    const std::int64_t down = std::int64_t{source.height} * output.width;
    // Cross-multiplying compares the two aspect ratios without fractions. For 335 × 190 in 1920 ×
    // 1080, 361800 is below 364800, so the height is filled and the width becomes 1904.
    if (across >= down) { // as wide as the output, or wider: full width
        // Doubling, adding one and halving rounds to the nearest pixel. The clamp keeps a very
        // flat source visible: 1000 × 1 in 100 × 100 would round to a height of 0.
        const int height = static_cast<int>((down * 2 / source.width + 1) / 2);
        return centred(output.width, std::clamp(height, 1, output.height), output);
    }
    const int width = static_cast<int>((across * 2 / source.height + 1) / 2);
    return centred(std::clamp(width, 1, output.width), output.height, output);
}

FrameScaler::FrameScaler(FrameSize out, ScaleMode m) : output(out), mode(m) {}

FrameScaler::~FrameScaler() {
    sws_freeContext(context);
}

FrameView FrameScaler::scale(const FrameView& view) {
    if (view.width == output.width && view.height == output.height) return view;
    // An empty frame still yields a full black picture with its sound, so the sink's frame count
    // and size hold. The layout stays valid for the next real frame.
    if (view.width <= 0 || view.height <= 0) {
        pixels.assign(static_cast<std::size_t>(output.width) * output.height, 0);
        return {output.width, output.height, pixels.data(), view.sound};
    }
    if (FrameSize{view.width, view.height} != source) arrange({view.width, view.height});
    // Made on first use: a sink that takes blocks never needs the blown-up frame.
    if (pixels.empty()) pixels.assign(static_cast<std::size_t>(output.width) * output.height, 0);
    if (mode == ScaleMode::crisp)
        scaleCrisp(view);
    else
        scaleSmooth(view);
    return {output.width, output.height, pixels.data(), view.sound};
}

std::optional<BlockFrame> FrameScaler::asBlocks(const FrameView& view) {
    if (mode != ScaleMode::crisp || view.width <= 0 || view.height <= 0) return std::nullopt;
    if (view.width == output.width && view.height == output.height) return std::nullopt;
    // The layout must match this frame before factor and place are read; scale() relies on the
    // same check, so either may be called first.
    if (FrameSize{view.width, view.height} != source) arrange({view.width, view.height});
    if (factor < 1) return std::nullopt; // a divisor: every divisor-th pixel is kept
    return BlockFrame{view, factor, place, output.width, output.height};
}

// A new source size: the place is worked out; the frame is made again, its border, which
// frames never touch, black.
void FrameScaler::arrange(FrameSize size) {
    source = size;
    if (mode == ScaleMode::crisp) {
        std::tie(factor, place) = crispPlace(source, output);
    } else {
        place = smoothPlace(source, output);
        sws_freeContext(context);
        // One plane a colour, each scaled as grey: swscale's packed-RGB path goes through
        // subsampled chroma and is ten times slower.
        context =
            sws_getContext(source.width, source.height, AV_PIX_FMT_GRAY8, place.width, place.height,
                           AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!context) throw RuntimeFailure("cannot scale frames: swscale refused the sizes");
        // Rounded up to a multiple of 32 bytes: a width of 1904 gets rows 1920 apart.
        planeStride = (place.width + 31) / 32 * 32;
        for (auto& plane : sourcePlanes)
            plane.assign(static_cast<std::size_t>(source.width) * source.height, 0);
        for (auto& plane : scaledPlanes)
            plane.assign(static_cast<std::size_t>(planeStride) * place.height, 0);
    }
    // Emptying the buffer makes scale() refill it with black. Without this, parts of the old
    // picture would stay in the border whenever the new place is smaller or elsewhere.
    pixels.clear();
}

void FrameScaler::scaleCrisp(const FrameView& view) {
    const std::size_t stride = static_cast<std::size_t>(output.width);
    std::uint32_t* target = pixels.data() + place.top * stride + place.left;
    // The rounded-up place keeps every read inside the source: with 335 columns and divisor 2 the
    // last x is 167, which reads column 334.
    if (factor < 0) { // every divisor-th pixel of every divisor-th row
        const int divisor = -factor;
        for (int y = 0; y < place.height; ++y) {
            const std::uint32_t* row =
                view.pixels + static_cast<std::size_t>(y) * divisor * view.width;
            for (int x = 0; x < place.width; ++x) target[x] = row[x * divisor];
            target += stride;
        }
        return;
    }
    // Each source row is widened once into the block's top row, then copied down factor - 1 times.
    // The copy covers only the picture's width, leaving the borders alone.
    for (int y = 0; y < view.height; ++y) {
        const std::uint32_t* row = view.pixels + static_cast<std::size_t>(y) * view.width;
        std::uint32_t* out = target;
        for (int x = 0; x < view.width; ++x, out += factor) std::fill_n(out, factor, row[x]);
        // The block's other rows repeat the first.
        for (int repeat = 1; repeat < factor; ++repeat)
            std::memcpy(target + repeat * stride, target, place.width * sizeof(std::uint32_t));
        target += factor * stride;
    }
}

// Splits the pixels into planes, scales each, and packs them again inside the border. The planes
// were sized by arrange(), so the view must have exactly the size stored in source.
void FrameScaler::scaleSmooth(const FrameView& view) {
    const std::size_t count = static_cast<std::size_t>(view.width) * view.height;
    std::uint8_t* red = sourcePlanes[0].data();
    std::uint8_t* green = sourcePlanes[1].data();
    std::uint8_t* blue = sourcePlanes[2].data();
    for (std::size_t i = 0; i < count; ++i) {
        red[i] = static_cast<std::uint8_t>(view.pixels[i] >> 16);
        green[i] = static_cast<std::uint8_t>(view.pixels[i] >> 8);
        blue[i] = static_cast<std::uint8_t>(view.pixels[i]);
    }
    const int sourceStride = view.width;
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t* in = sourcePlanes[c].data();
        std::uint8_t* out = scaledPlanes[c].data();
        sws_scale(context, &in, &sourceStride, 0, view.height, &out, &planeStride);
    }
    const std::size_t stride = static_cast<std::size_t>(output.width);
    for (int y = 0; y < place.height; ++y) {
        std::uint32_t* out = pixels.data() + (place.top + y) * stride + place.left;
        const std::size_t row = static_cast<std::size_t>(y) * planeStride;
        const std::uint8_t* r = scaledPlanes[0].data() + row;
        const std::uint8_t* g = scaledPlanes[1].data() + row;
        const std::uint8_t* b = scaledPlanes[2].data() + row;
        for (int x = 0; x < place.width; ++x)
            out[x] = static_cast<std::uint32_t>(r[x]) << 16 |
                     static_cast<std::uint32_t>(g[x]) << 8 | b[x];
    }
}

ScalingSink::ScalingSink(std::unique_ptr<FrameSink> s, ScaleMode m) : sink(std::move(s)), mode(m) {}

// Replaces any earlier scaler, and with it the buffer that frames returned by scale() point into.
void ScalingSink::setOutputSize(FrameSize size) {
    scaler = std::make_unique<FrameScaler>(size, mode);
}

void ScalingSink::frame(const FrameView& view) {
    if (!scaler) return sink->frame(view);
    // A sink that returns false from blocks() gets the same frame again through the ordinary path,
    // so it must not have written anything by then.
    if (const auto blocks = scaler->asBlocks(view); blocks && sink->blocks(*blocks)) return;
    sink->frame(scaler->scale(view));
}

void ScalingSink::finish() {
    sink->finish();
}

} // namespace vishost
