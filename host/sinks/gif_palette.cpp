/*
 * Runs a libavfilter graph inside the process, either to compute one palette from a run of frames
 * or to map frames onto a given palette. The constructor wires named buffer sources and a sink to
 * a textual filter description; add() then pushes frames in and take() pulls results out. The
 * palette finder has nothing to give until add(nullptr) has ended its input, while the mapper
 * needs palette() before it can produce pictures. Failures surface as RuntimeFailure, or bad_alloc
 * when an allocation returns null.
 */
#include "gif_palette.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <new>
#include <string>

#include "errors.h"
#include "ffmpeg_log.h"

namespace vishost {

void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

// The graph owns its filter contexts, so the three pointers are borrowed and freeing the graph
// ends them. This also cleans up when PixelFilter's constructor throws, since the member is
// already built by then.
struct PixelFilter::Graph {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* frames = nullptr;
    AVFilterContext* palette = nullptr;
    AVFilterContext* out = nullptr;
    int width = 0;
    int height = 0;
    std::int64_t next = 0;
    std::string logged;

    ~Graph() { avfilter_graph_free(&graph); }

    // Text in logged is preferred to the bare error code, as it tends to name the actual cause.
    [[noreturn]] void fail(const std::string& what, int code) const {
        throw RuntimeFailure("the GIF's palette filter " + what + ": " +
                             (logged.empty() ? ffmpegErrorText(code) : logged));
    }
    void check(int code, const char* what) const {
        if (code < 0) fail(what, code);
    }
};

namespace {

AVFilterContext* source(AVFilterGraph* graph, const char* name, const std::string& args) {
    AVFilterContext* made = nullptr;
    if (avfilter_graph_create_filter(&made, avfilter_get_by_name("buffer"), name, args.c_str(),
                                     nullptr, graph) < 0)
        return nullptr;
    return made;
}

} // namespace

PixelFilter::PixelFilter(int width, int height, FrameRate fps, const char* description,
                         bool paletteInput)
    : graph(std::make_unique<Graph>()) {
    quietFfmpegLog();
    Graph& g = *graph;
    LogScope scope(g.logged);
    g.width = width;
    g.height = height;
    g.graph = avfilter_graph_alloc();
    if (!g.graph) throw std::bad_alloc();
    // One thread: the frames' order and the palette never depend on the machine.
    g.graph->nb_threads = 1;
    // The inverted frame rate makes one tick last one frame, so add() can use a plain counter as
    // the timestamp: 30000/1001 fps gives a time base of 1001/30000.
    const std::string timeBase =
        std::to_string(fps.denominator) + "/" + std::to_string(fps.numerator);
    g.frames = source(g.graph, "frames",
                      "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                          ":pix_fmt=bgr0:time_base=" + timeBase + ":pixel_aspect=1/1");
    // 16 × 16 pixels are 256 entries, the most a GIF palette can hold.
    if (paletteInput)
        g.palette =
            source(g.graph, "palette",
                   "video_size=16x16:pix_fmt=bgra:time_base=" + timeBase + ":pixel_aspect=1/1");
    // source() drops the library's code, so EINVAL stands in and shows only when nothing was
    // logged.
    if (!g.frames || (paletteInput && !g.palette)) g.fail("could not be made", AVERROR(EINVAL));
    g.check(avfilter_graph_create_filter(&g.out, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, g.graph),
            "could not be made");

    // The names are seen from outside the description: the sources' open outputs feed its [frames]
    // and [palette] labels, and its [out] label feeds the sink's open input.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    AVFilterInOut* second = paletteInput ? avfilter_inout_alloc() : nullptr;
    if (!outputs || !inputs || (paletteInput && !second)) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&second);
        throw std::bad_alloc();
    }
    // The names are duplicated because avfilter_inout_free() releases them with the list.
    outputs->name = av_strdup("frames");
    outputs->filter_ctx = g.frames;
    outputs->next = second;
    if (second) {
        second->name = av_strdup("palette");
        second->filter_ctx = g.palette;
    }
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.out;
    const int parsed = avfilter_graph_parse_ptr(g.graph, description, &inputs, &outputs, nullptr);
    // Parsing leaves any unlinked ends in these lists, so they are freed before the check, which
    // may throw.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    g.check(parsed, "could not be made");
    g.check(avfilter_graph_config(g.graph, nullptr), "could not be set up");
}

PixelFilter::~PixelFilter() = default;

// Only for a filter made with paletteInput, as g.palette is null otherwise. The clone shares the
// image's data but is a reference of its own, which the source takes over, so the caller's frame
// stays intact.
void PixelFilter::palette(const AVFrame& image) {
    Graph& g = *graph;
    LogScope scope(g.logged);
    FramePointer copy(av_frame_clone(&image));
    if (!copy) throw std::bad_alloc();
    // Time 0 matches the first frame that add() numbers.
    copy->pts = 0;
    g.check(av_buffersrc_add_frame(g.palette, copy.get()), "refused the palette");
    // Ending the input at once tells the filter that no second palette follows, so this one serves
    // all frames.
    g.check(av_buffersrc_add_frame(g.palette, nullptr), "refused the palette");
}

void PixelFilter::add(const std::uint32_t* pixels) {
    Graph& g = *graph;
    LogScope scope(g.logged);
    if (!pixels) {
        g.check(av_buffersrc_add_frame(g.frames, nullptr), "refused the end");
        return;
    }
    FramePointer frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    frame->format = AV_PIX_FMT_BGR0;
    frame->width = g.width;
    frame->height = g.height;
    frame->pts = g.next++;
    g.check(av_frame_get_buffer(frame.get(), 0), "has no memory for a frame");
    // The library may pad rows for alignment, so linesize can exceed width * 4 and the copy goes
    // row by row. The caller may reuse its pixels once add() returns.
    av_image_copy_plane(frame->data[0], frame->linesize[0],
                        reinterpret_cast<const std::uint8_t*>(pixels), g.width * 4, g.width * 4,
                        g.height);
    g.check(av_buffersrc_add_frame(g.frames, frame.get()), "refused a frame");
}

FramePointer PixelFilter::take() {
    Graph& g = *graph;
    LogScope scope(g.logged);
    FramePointer frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    const int got = av_buffersink_get_frame(g.out, frame.get());
    // Null means either that more input is needed or that the stream is over; after add(nullptr)
    // it can only be the latter. Callers should take until null, since one add() need not yield
    // exactly one frame.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return nullptr;
    g.check(got, "failed");
    return frame;
}

// The diff mode counts pixels that change between frames, so moving parts get colours that a large
// still background would otherwise claim.
std::unique_ptr<PixelFilter> paletteFinder(int width, int height, FrameRate fps) {
    return std::make_unique<PixelFilter>(width, height, fps,
                                         "[frames]palettegen=stats_mode=diff[out]", false);
}

// Ordered dithering depends on a pixel's position, so still areas keep the same pattern from frame
// to frame, and limiting work to the changed rectangle helps the GIF compress.
std::unique_ptr<PixelFilter> paletteMapper(int width, int height, FrameRate fps) {
    return std::make_unique<PixelFilter>(
        width, height, fps,
        "[frames][palette]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle[out]", true);
}

} // namespace vishost
