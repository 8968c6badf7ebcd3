/*
 * Turns rendered frames and their sound into a finished video file through FFmpeg's codec,
 * scaling, resampling and muxing calls. The first frame() creates the Work and fixes the picture
 * size; start() then opens muxer, encoders and header in that order. Each later frame passes
 * through encodeVideo() and drain() to the muxer, and its sound through takeSound(), the fifo,
 * sendAudioFrames() and the same drain(). GIF takes another path: gather() stores raw frames and
 * finishGif() does the muxing and encoding. `framesIn` is the clock both streams follow, and the
 * output is committed as the last step of finish(), so an exception before that leaves it
 * uncommitted.
 */
#include "encoder_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

#include "avio_output.h"
#include "errors.h"
#include "ffmpeg_log.h"
#include "gif_palette.h"
#include "staged_output.h"
#include "stop_grace.h"

namespace vishost {

namespace {

// FFmpeg's free functions take the pointer's address and null it; here that is the deleter's own
// parameter, which is why it can be passed by address.
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFreer>;
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketFreer>;

FramePointer newFrame() {
    FramePointer frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

// Counts the blocks open to unprivileged users (f_bavail), not the larger figure that includes
// root's reserve. On failure the huge result passes every space check, so an unreadable figure
// does not stop a run.
std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) != 0) return UINT64_MAX; // unknown: writes will say
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// Rounds up, so a small need does not read as 0 MB: 1 byte gives "1 MB", and 1048577 bytes give "2
// MB".
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// The encoders' own logs that bypass FFmpeg's: SVT-AV1 writes its banner and its errors to
// standard error unless told to keep to fatal ones (its reason comes back through FFmpeg).
void quietEncoderLogs() {
    // The last 0 keeps a value already in the environment, so a user who sets SVT_LOG still gets
    // that output.
    setenv("SVT_LOG", "0", 0);
}

// Why FFmpeg failed: the error it logged, else the code's words.
std::string reason(const std::string& logged, int code) {
    return logged.empty() ? ffmpegErrorText(code) : logged;
}

} // namespace

struct EncoderSink::Work {
    // A reference into the EncoderSink, which declares its settings before `work` and so destroys
    // them after it.
    const EncoderSettings& settings;
    std::string logged; // the first error FFmpeg logged
    StopGrace grace;
    int width = 0; // of the frames given
    int height = 0;
    int codedWidth = 0; // of the pictures encoded: padded to even where the codec needs it
    int codedHeight = 0;
    std::vector<std::uint32_t> fitted; // a frame of another size, or padded
    // Frames completely taken. While a frame is being encoded or gathered this is still its
    // zero-based index; it goes up afterwards.
    std::int64_t framesIn = 0;

    // Declared before `avio`, so it is destroyed after it: the descriptor `avio` was given belongs
    // to this file.
    std::optional<StagedFile> output;
    std::unique_ptr<AvioOutput> avio;
    AVFormatContext* muxer = nullptr;

    CodecPointer video;
    AVStream* videoStream = nullptr;
    SwsContext* scaler = nullptr;
    // One picture reused for each frame; encodeVideo() makes sure it is writable before filling it
    // again.
    FramePointer picture;

    CodecPointer audio;
    AVStream* audioStream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::vector<float> sound; // of the frames, not yet handed to the encoder
    std::size_t soundAt = 0;  // floats of `sound` handed on
    // Counts silence as well as real sound, so it can be compared directly with the samples the
    // frames cover. `audioPts` counts at the encoder's rate instead, and the two differ when the
    // sound is resampled.
    std::int64_t soundIn = 0; // samples a channel handed on, at the frames' rate
    bool soundEnded = false;
    std::int64_t audioPts = 0;

    PacketPointer packet{av_packet_alloc()};

    // GIF: the palette is found as the frames come; they wait in a temporary file.
    std::unique_ptr<PixelFilter> paletteSearch;
    std::optional<TempFile> gathered;
    std::string scratchFolder;

    explicit Work(const EncoderSettings& s) : settings(s) {
        if (!packet) throw std::bad_alloc();
    }
    // The muxer goes first, while `avio`, whose context it points to, still exists; members are
    // destroyed only after this body. sws_freeContext and swr_free accept null, as happens for a
    // GIF or when opening failed halfway.
    ~Work() {
        if (muxer) avformat_free_context(muxer);
        sws_freeContext(scaler);
        swr_free(&resampler);
        if (fifo) av_audio_fifo_free(fifo);
    }

    const std::string& path() const { return output ? output->path() : settings.path; }
    // The std::string makes this compare the text; two plain C strings would compare their
    // addresses.
    bool isGif() const { return settings.encoding.video->encoder == std::string("gif"); }

    [[noreturn]] void fail(const std::string& what, int code) const {
        // A full disk shows as the descriptor's error, whatever the muxer made of it.
        const int written = avio ? avio->writeError() : 0;
        throw RuntimeFailure(
            path() + ": " + what + ": " +
            (written ? std::string(std::strerror(written)) : reason(logged, code)));
    }
    // Negative codes are FFmpeg's errors; zero and positive counts pass. A write error kept by
    // `avio` fails any check, even one whose own code is fine, since the muxer may not report it
    // at the call that caused it.
    void check(int code, const std::string& what) const {
        if (code < 0 || (avio && avio->writeError())) fail(what, code);
    }

    void start(int frameWidth, int frameHeight);
    // Black where the coded picture goes beyond the frames' size.
    void blankPadding() {
        // Rows within the frame are cleared from `width` on, rows below it from 0. For 335 x 189
        // coded as 336 x 190 that is column 335 of rows 0 to 188 and the whole of row 189. Without
        // padding nothing is touched.
        for (int y = 0; y < codedHeight; ++y)
            for (int x = y < height ? width : 0; x < codedWidth; ++x)
                fitted[static_cast<std::size_t>(y) * codedWidth + x] = 0;
    }
    void openMuxer();
    void openVideo();
    void openAudio();
    void encodeVideo(const std::uint32_t* pixels);
    void drain(AVCodecContext& codec, AVStream& stream, bool ending);
    void takeSound(std::span<const float> frameSound);
    void finishAudio();
    void sendAudioFrames(bool ending);
    void gather(const std::uint32_t* pixels);
    void finishGif();
    void finish();
};

void EncoderSink::Work::start(int frameWidth, int frameHeight) {
    width = frameWidth;
    height = frameHeight;
    const bool even = settings.encoding.video->evenSize;
    // Rounds odd sizes up and leaves even ones: 335 gives 336 / 2 * 2 = 336, and 336 gives 337 / 2
    // * 2 = 336, as the division drops the remainder.
    codedWidth = even ? (width + 1) / 2 * 2 : width;
    codedHeight = even ? (height + 1) / 2 * 2 : height;
    fitted.resize(static_cast<std::size_t>(codedWidth) * codedHeight);

    output.emplace(settings.path);
    sweepStaleTemporaries(std::filesystem::path(output->path()).parent_path().string());
    if (isGif()) {
        scratchFolder = temporaryFolder();
        sweepStaleTemporaries(scratchFolder);
        const std::uint64_t frameBytes = fitted.size() * 4;
        const std::int64_t limit = settings.format->maxFrames;
        // An unknown length (0) counts as one frame, so this check then proves little and gather()
        // has to watch the space as it goes. A plan beyond the format's limit is counted at the
        // limit, as gather() accepts no more.
        const std::int64_t frames = std::clamp<std::int64_t>(settings.plannedFrames, 1, limit);
        // At 335 x 190 a frame is 254600 bytes, so 2400 frames need 611040000 bytes, shown as 583
        // MB; the reserve comes on top of that.
        const std::uint64_t need = static_cast<std::uint64_t>(frames) * frameBytes;
        const std::uint64_t free = freeBytes(scratchFolder);
        if (free < need + gifSpaceReserve)
            throw RuntimeFailure(output->path() + ": the GIF's frames need " + megabytes(need) +
                                 " in " + scratchFolder + " (keeping " +
                                 megabytes(gifSpaceReserve) + " free), but only " +
                                 megabytes(free) + " are free; set TMPDIR to a roomier folder");
        gathered.emplace(scratchFolder);
        LogScope scope(logged);
        paletteSearch = paletteFinder(width, height, settings.fps);
        // No muxer or encoder yet: the GIF's are opened in finishGif(), once the palette is known.
        return;
    }
    LogScope scope(logged);
    // The order matters: openVideo() and openAudio() add their streams to the muxer and read its
    // flags, and the streams must all exist before the header is written.
    openMuxer();
    openVideo();
    if (settings.soundRate > 0 && settings.encoding.audio) openAudio();
    AVDictionary* options = nullptr;
    // MP4 and MOV: the index goes to the front once written, so players start at once.
    if (std::string(settings.format->container) == "mp4" ||
        std::string(settings.format->container) == "mov")
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    check(header, "the " + std::string(settings.format->container) + " header cannot be written");
}

void EncoderSink::Work::openMuxer() {
    check(avformat_alloc_output_context2(&muxer, nullptr, settings.format->container, nullptr),
          "no muxer");
    avio = std::make_unique<AvioOutput>(output->fd());
    muxer->pb = avio->context();
    // CUSTOM_IO tells FFmpeg that `pb` is ours, so it does not close it. BITEXACT keeps volatile
    // data, such as library versions, out of the file.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    avio->serve(*muxer);
}

void EncoderSink::Work::openVideo() {
    const VideoCodec& codec = *settings.encoding.video;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    if (!encoder) fail(std::string("no ") + codec.encoder + " encoder", AVERROR_ENCODER_NOT_FOUND);
    video.reset(avcodec_alloc_context3(encoder));
    if (!video) throw std::bad_alloc();
    AVCodecContext& c = *video;
    c.width = codedWidth;
    c.height = codedHeight;
    c.sample_aspect_ratio = {1, 1};
    // One tick is one frame, so a picture's pts is simply its index. At 30000/1001 frames a second
    // the tick is 1001/30000 s.
    c.time_base = {static_cast<int>(settings.fps.denominator),
                   static_cast<int>(settings.fps.numerator)};
    c.framerate = {static_cast<int>(settings.fps.numerator),
                   static_cast<int>(settings.fps.denominator)};
    c.pix_fmt = isGif() ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    if (!isGif()) {
        // swscale's default RGB to YUV: BT.601 coefficients, limited range.
        c.colorspace = AVCOL_SPC_SMPTE170M;
        c.color_range = AVCOL_RANGE_MPEG;
    }
    c.thread_count = 0; // as many as the encoder finds useful
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    // Must be set before the encoder opens: containers such as MP4 keep the codec's parameters in
    // their header, not in the packets, and the encoder puts them in its extradata only when
    // asked.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : codec.options(settings.encoding.crf, settings.encoding.preset))
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    // Set after the codec's own options, so that a key given in both takes the value from here:
    // av_dict_set replaces an existing entry.
    for (const auto& [key, value] : settings.videoOptions)
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    const int opened = avcodec_open2(&c, encoder, &options);
    av_dict_free(&options);
    check(opened, "the " + std::string(codec.label) + " encoder (" + codec.encoder +
                      ") cannot start at " + std::to_string(codedWidth) + " x " +
                      std::to_string(codedHeight));
    videoStream = avformat_new_stream(muxer, nullptr);
    if (!videoStream) throw std::bad_alloc();
    videoStream->time_base = c.time_base;
    videoStream->avg_frame_rate = c.framerate;
    // Comes after avcodec_open2, which fills in the extradata that is copied here for the header.
    check(avcodec_parameters_from_context(videoStream->codecpar, &c), "the video stream");

    // A GIF's pictures come from the palette mapper, so it needs neither the YUV converter nor the
    // reusable picture.
    if (isGif()) return;
    // Source and target have the same size: this converts only the pixel format, as fitting to the
    // coded size is done before.
    scaler = sws_getContext(codedWidth, codedHeight, AV_PIX_FMT_BGR0, codedWidth, codedHeight,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) fail("no converter to YUV", AVERROR(EINVAL));
    picture = newFrame();
    picture->format = c.pix_fmt;
    picture->width = codedWidth;
    picture->height = codedHeight;
    check(av_frame_get_buffer(picture.get(), 0), "no memory for a picture");
}

void EncoderSink::Work::openAudio() {
    const AudioCodec& codec = *settings.encoding.audio;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    if (!encoder) fail(std::string("no ") + codec.encoder + " encoder", AVERROR_ENCODER_NOT_FOUND);
    audio.reset(avcodec_alloc_context3(encoder));
    if (!audio) throw std::bad_alloc();
    AVCodecContext& c = *audio;
    // The frames' rate if the codec takes it, else the nearest above it (Opus: 48 kHz).
    int rate = settings.soundRate;
    if (const int* rates = encoder->supported_samplerates) {
        int above = 0, highest = 0;
        bool taken = false;
        // The list ends with 0. With 48000, 24000 and 16000 listed and 22050 asked for, `above` is
        // first 48000, then 24000, which is used. With 96000 asked for nothing lies above, so
        // `highest`, 48000, is used.
        for (const int* r = rates; *r; ++r) {
            taken = taken || *r == rate;
            if (*r > rate && (above == 0 || *r < above)) above = *r;
            highest = std::max(highest, *r);
        }
        if (!taken) rate = above ? above : highest;
    }
    c.sample_rate = rate;
    c.sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // Prefers a float format, which is closest to the frames' own samples; if the encoder lists
    // both kinds, the later one wins, and with neither the first listed format stays.
    if (encoder->sample_fmts)
        for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) c.sample_fmt = *f;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&c.ch_layout, &stereo), "the sound's channels");
    c.bit_rate = settings.encoding.audioBitrate;
    // One tick is one sample at the encoder's rate, which is what `audioPts` counts in.
    c.time_base = {1, rate};
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(&c, encoder, nullptr), "the " + std::string(codec.label) + " encoder (" +
                                                   codec.encoder + ") cannot start at " +
                                                   std::to_string(rate) + " Hz");
    audioStream = avformat_new_stream(muxer, nullptr);
    if (!audioStream) throw std::bad_alloc();
    audioStream->time_base = c.time_base;
    check(avcodec_parameters_from_context(audioStream->codecpar, &c), "the sound stream");

    // Takes interleaved stereo floats at the frames' rate and gives the encoder's format and rate.
    // It runs even when the rates are equal, as the sample layout may still differ.
    check(swr_alloc_set_opts2(&resampler, &c.ch_layout, c.sample_fmt, rate, &stereo,
                              AV_SAMPLE_FMT_FLT, settings.soundRate, 0, nullptr),
          "no sound converter");
    check(swr_init(resampler), "no sound converter");
    // Holds converted samples until a whole encoder frame is there. The size is only a start:
    // av_audio_fifo_write enlarges it when needed.
    fifo = av_audio_fifo_alloc(c.sample_fmt, 2, std::max(c.frame_size, 1024) * 2);
    if (!fifo) throw std::bad_alloc();
}

// Hands what the encoder has ready to the muxer; `ending` takes all it holds.
void EncoderSink::Work::drain(AVCodecContext& codec, AVStream& stream, bool ending) {
    for (;;) {
        // After a stop the grace bounds the end: what the encoder still holds is left out,
        // and the file is closed with what it has.
        if (ending && grace.over()) return;
        const int got = avcodec_receive_packet(&codec, packet.get());
        // EAGAIN means the encoder wants more input before it gives another packet, EOF that a
        // flushed encoder is empty. Neither is an error, so both are handled before check().
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        check(got, std::string("encoding failed (") + codec.codec->name + ")");
        // The muxer may have replaced the stream's time base when it wrote the header. With 1/40 s
        // ticks from the encoder and 1/1000 s in the stream, pts 3 becomes 75.
        av_packet_rescale_ts(packet.get(), codec.time_base, stream.time_base);
        packet->stream_index = stream.index;
        // Takes over the packet's data and leaves `packet` blank for the next round. It may hold
        // packets back to put sound and video in decoding order.
        check(av_interleaved_write_frame(muxer, packet.get()), "writing failed");
    }
}

void EncoderSink::Work::encodeVideo(const std::uint32_t* pixels) {
    // The encoder may still hold a reference to the last picture's buffer; this then gives us a
    // new one, so that drawing does not change a picture waiting to be encoded.
    check(av_frame_make_writable(picture.get()), "no memory for a picture");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    const int stride = codedWidth * 4;
    sws_scale(scaler, &bytes, &stride, 0, codedHeight, picture->data, picture->linesize);
    picture->pts = framesIn;
    check(avcodec_send_frame(video.get(), picture.get()), "encoding failed");
    // Emptying the encoder after each picture is also what lets it accept the next one:
    // avcodec_send_frame can refuse input while packets wait.
    drain(*video, *videoStream, false);
}

// Keeps the frame's sound, then hands on as much as the frames so far cover: the sound ends
// with the video, and silence fills what it lacks once it has ended.
void EncoderSink::Work::takeSound(std::span<const float> frameSound) {
    if (frameSound.empty()) soundEnded = true;
    if (!soundEnded) sound.insert(sound.end(), frameSound.begin(), frameSound.end());
    // frame() has already counted the current frame, so this is where its sound ends, not where it
    // starts.
    const std::int64_t covered = frameStartSample(framesIn, settings.soundRate, settings.fps);
    // In samples a channel, while `sound` and `soundAt` count floats, two to a sample. With 3600
    // covered and 2400 handed on, 1200 are wanted. If 500 wait, they go now and the other 700 stay
    // owed to a later call; once the sound has ended, 700 samples of silence make up the 1200.
    std::int64_t wanted = covered - soundIn;
    const auto waiting = static_cast<std::int64_t>((sound.size() - soundAt) / 2);
    const std::int64_t taken = std::min(wanted, waiting);
    std::vector<float> silence;
    const float* from = sound.data() + soundAt;
    if (taken < wanted && soundEnded) {
        // The rest of the sound, then silence.
        silence.assign(from, from + taken * 2);
        silence.resize(static_cast<std::size_t>(wanted) * 2, 0.0f);
        from = silence.data();
    } else {
        wanted = taken;
    }
    if (wanted > 0) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(from);
        // An upper bound that includes what the converter still holds from earlier calls; `made`
        // is the real count, and only that many samples go to the fifo.
        const int room = swr_get_out_samples(resampler, static_cast<int>(wanted));
        FramePointer converted = newFrame();
        converted->format = audio->sample_fmt;
        converted->nb_samples = room;
        check(av_channel_layout_copy(&converted->ch_layout, &audio->ch_layout), "no memory");
        check(av_frame_get_buffer(converted.get(), 0), "no memory");
        const int made =
            swr_convert(resampler, converted->extended_data, room, &in, static_cast<int>(wanted));
        check(made, "the sound cannot be converted");
        check(av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted->extended_data), made),
              "no memory");
        soundIn += wanted;
    }
    // Advances by the real sound used, not by the silence added.
    soundAt += static_cast<std::size_t>(std::min(taken, waiting) * 2);
    // Dropping the used front moves all that is left, so it waits until everything is used or more
    // than 65536 floats are. It must follow the conversion, as `from` may point into `sound`.
    if (soundAt == sound.size() || soundAt > (1u << 16)) {
        sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(soundAt));
        soundAt = 0;
    }
    sendAudioFrames(false);
}

// Encodes the converted sound in the codec's frame size; `ending` sends the rest as a
// shorter (or, for codecs that need whole frames, silence-padded) last frame and flushes.
void EncoderSink::Work::sendAudioFrames(bool ending) {
    AVCodecContext& c = *audio;
    // A frame size of 0 means the codec takes any length; 1024 is then used as a convenient
    // portion.
    const int size = c.frame_size > 0 ? c.frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= size || (ending && av_audio_fifo_size(fifo) > 0)) {
        const int count = std::min(size, av_audio_fifo_size(fifo));
        // With a size of 1024 and 300 samples left, a codec that takes a short last frame gets
        // 300; another gets 1024, of which 724 are silence.
        const bool pad = count < size && !(c.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        FramePointer frame = newFrame();
        frame->format = c.sample_fmt;
        frame->nb_samples = pad ? size : count;
        frame->sample_rate = c.sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &c.ch_layout), "no memory");
        check(av_frame_get_buffer(frame.get(), 0), "no memory");
        // Silence fills the whole frame first and the read then overwrites its start, so only the
        // tail stays silent.
        if (pad) av_samples_set_silence(frame->extended_data, 0, size, 2, c.sample_fmt);
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), count);
        frame->pts = audioPts;
        audioPts += frame->nb_samples;
        check(avcodec_send_frame(&c, frame.get()), "encoding the sound failed");
        drain(c, *audioStream, false);
    }
}

void EncoderSink::Work::finishAudio() {
    // What the converter still holds, then the last frame, then what the encoder holds.
    FramePointer rest = newFrame();
    rest->format = audio->sample_fmt;
    // With no new input this is the bound on what the converter's delay still holds; a null input
    // to swr_convert below then flushes it.
    rest->nb_samples = swr_get_out_samples(resampler, 0);
    if (rest->nb_samples > 0) {
        check(av_channel_layout_copy(&rest->ch_layout, &audio->ch_layout), "no memory");
        check(av_frame_get_buffer(rest.get(), 0), "no memory");
        const int made = swr_convert(resampler, rest->extended_data, rest->nb_samples, nullptr, 0);
        check(made, "the sound cannot be converted");
        check(av_audio_fifo_write(fifo, reinterpret_cast<void**>(rest->extended_data), made),
              "no memory");
    }
    sendAudioFrames(true);
    // A null frame marks the end of the sound. The encoder accepts no frames after it, so
    // sendAudioFrames(true) has to come first.
    check(avcodec_send_frame(audio.get(), nullptr), "encoding the sound failed");
    drain(*audio, *audioStream, true);
}

void EncoderSink::Work::gather(const std::uint32_t* pixels) {
    const std::int64_t limit = settings.format->maxFrames;
    // `limit` frames are already stored, so this one would be one too many.
    if (framesIn == limit)
        throw RuntimeFailure(output->path() + ": a GIF holds at most " + std::to_string(limit) +
                             " frames; use .mp4 or .webm for longer runs");
    // Others may fill the folder too: look again about once a second of video.
    if (framesIn % 40 == 39 && freeBytes(scratchFolder) < gifSpaceReserve)
        throw RuntimeFailure(output->path() + ": " + scratchFolder + " is nearly full (less than " +
                             megabytes(gifSpaceReserve) +
                             " free) while gathering the GIF's frames");
    // Frames are written one after another without gaps, so frame k starts at k * frameBytes,
    // which finishGif() relies on to read them back.
    const int error = writeFully(gathered->fd(), pixels, fitted.size() * 4, grace);
    if (error == ETIMEDOUT)
        throw RuntimeFailure(output->path() + ": " + "did not finish in time after the stop; " +
                             "nothing was written");
    if (error != 0)
        throw RuntimeFailure(output->path() + ": gathering the GIF's frames in " + scratchFolder +
                             " failed: " + std::strerror(error));
    LogScope scope(logged);
    paletteSearch->add(pixels);
}

void EncoderSink::Work::finishGif() {
    LogScope scope(logged);
    // Null marks the end of the frames; the palette depends on all of them, so it is taken only
    // after this.
    paletteSearch->add(nullptr);
    FramePointer palette = paletteSearch->take();
    if (!palette) fail("no palette was found", AVERROR(EINVAL));
    paletteSearch.reset();
    openMuxer();
    openVideo();
    check(avformat_write_header(muxer, nullptr), "the GIF header cannot be written");
    const std::unique_ptr<PixelFilter> mapper = paletteMapper(width, height, settings.fps);
    mapper->palette(*palette);
    const std::size_t frameBytes = fitted.size() * 4;
    const auto tooLate = [&] {
        return RuntimeFailure(output->path() + ": did not finish in time after the stop; " +
                              "nothing was written");
    };
    // Runs once more than there are frames: the last round hands the mapper null, so that it gives
    // up what it still holds.
    for (std::int64_t k = 0; k <= framesIn; ++k) {
        if (grace.over()) throw tooLate();
        if (k < framesIn) {
            // Reads at an explicit offset, because the descriptor's own position is at the end
            // after the writes. At 254600 bytes a frame, frame 3 starts at 763800. A short read
            // counts as failure too, but only a negative result has an errno to report.
            const ssize_t got =
                pread(gathered->fd(), fitted.data(), frameBytes,
                      static_cast<off_t>(k * static_cast<std::int64_t>(frameBytes)));
            if (got != static_cast<ssize_t>(frameBytes))
                throw RuntimeFailure(output->path() + ": the GIF's gathered frames cannot be read" +
                                     (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
        }
        mapper->add(k < framesIn ? fitted.data() : nullptr);
        // The mapper may give no frame or several for one it is given, so it is emptied each time.
        while (FramePointer mapped = mapper->take()) {
            check(avcodec_send_frame(video.get(), mapped.get()), "encoding failed");
            drain(*video, *videoStream, false);
        }
    }
    check(avcodec_send_frame(video.get(), nullptr), "encoding failed");
    drain(*video, *videoStream, true);
    // drain() returns quietly when the grace runs out. A GIF cut short that way is refused here,
    // while the other formats are closed with what they have.
    if (grace.over()) throw tooLate();
}

void EncoderSink::Work::finish() {
    if (isGif()) {
        finishGif();
    } else {
        LogScope scope(logged);
        // The sound is completed before the video encoder is flushed; both must be drained before
        // the trailer, which ends the file.
        if (audio) {
            takeSound({}); // the sound up to the video's end, silence where it lacks
            finishAudio();
        }
        check(avcodec_send_frame(video.get(), nullptr), "encoding failed");
        drain(*video, *videoStream, true);
    }
    LogScope scope(logged);
    check(av_write_trailer(muxer), "the file cannot be finished");
    // Pushes out what is still buffered; a failure in that shows only in `avio`, so the check with
    // code 0 looks for it before the output gets its name.
    avio_flush(muxer->pb);
    check(0, "writing failed");
    output->commit();
}

// Made on the thread that starts the run, before the writer's: the environment is set while no
// other thread reads it.
EncoderSink::EncoderSink(EncoderSettings s) : settings(std::move(s)) {
    quietFfmpegLog();
    quietEncoderLogs();
}

// Defined here because Work is complete only in this file, and destroying the unique_ptr needs the
// full type.
EncoderSink::~EncoderSink() = default;

void EncoderSink::frame(const FrameView& view) {
    // After a stop the file is finished with the frames it has: those rendered meanwhile are
    // left out, so the end comes within the grace.
    if (work && work->grace.stopping()) return;
    // The first frame decides the picture size for the whole file; later frames are fitted to it.
    if (!work) {
        work = std::make_unique<Work>(settings);
        work->start(view.width, view.height);
    }
    Work& w = *work;
    const std::uint32_t* pixels = view.pixels;
    // Compared with the coded size, so a 335 wide frame coded at 336 goes through `fitted` each
    // time, while a frame that already matches is used without a copy.
    if (view.width != w.codedWidth || view.height != w.codedHeight) {
        // Another size (the window changed) is cropped or filled, an odd one padded, in black.
        fitFrame(view, w.codedWidth, w.codedHeight, w.fitted.data());
        // Must follow fitFrame, which works to the coded size: a larger frame could otherwise
        // leave picture in the padding.
        w.blankPadding();
        pixels = w.fitted.data();
    }
    if (w.isGif()) {
        w.gather(pixels);
        ++w.framesIn;
        return;
    }
    LogScope scope(w.logged);
    w.encodeVideo(pixels);
    // Between the two on purpose: encodeVideo() uses the count as this frame's index, and
    // takeSound() needs this frame included to know how far the sound may go.
    ++w.framesIn;
    if (w.audio) w.takeSound(view.sound);
}

void EncoderSink::finish() {
    if (!work) throw RuntimeFailure(settings.path + ": no frame was rendered; nothing was written");
    work->finish();
}

} // namespace vishost
