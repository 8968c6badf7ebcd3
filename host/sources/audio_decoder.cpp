#include "audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "avio_input.h"
#include "errors.h"
#include "ffmpeg_log.h"
#include "sound_source.h"
#include "stereo_converter.h"

namespace vishost {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Demuxers that would open further files or URLs (playlists, concat scripts) get none.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The byte count a RIFF/WAVE header states for its data chunk, if `head` holds that header
// and it states one (streams write 0 or 0xFFFFFFFF). FFmpeg trims such a claim to the file's
// size, which would hide that the file was cut short.
std::uint64_t statedWavDataBytes(std::span<const std::uint8_t> head) {
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16) |
               static_cast<std::uint32_t>(head[at + 3]) << 24;
    };
    const auto tag = [&](std::size_t at, const char* name) {
        return std::memcmp(head.data() + at, name, 4) == 0;
    };
    if (head.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) return 0;
    for (std::size_t at = 12; head.size() - at >= 8;) {
        const std::uint32_t size = word(at + 4);
        if (tag(at, "data")) return size == 0xFFFFFFFFu ? 0 : size;
        const std::uint64_t next = at + 8 + std::uint64_t{size} + (size & 1);
        if (next > head.size()) return 0;
        at = static_cast<std::size_t>(next);
    }
    return 0;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

} // namespace

struct AudioDecoder::Stream {
    std::string name;
    std::string logError;             // first error FFmpeg logged
    std::string damage;               // first damage met
    std::unique_ptr<AvioInput> input; // outlives the format context that reads through it
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<StereoConverter> converter;
    int index = -1;
    int rate = 0;               // of the sound handed out
    int wantedRate = 0;         // the rate to convert to; 0: the stream's own
    std::vector<float> pending; // converted, not yet handed out
    std::size_t pendingAt = 0;
    std::int64_t framesOut = 0;
    std::uint64_t statedDataBytes = 0; // what a WAV header says its data holds
    bool packetHeld = false;           // the decoder asked for the packet again
    bool lastPacketCorrupt = false;
    bool draining = false;
    bool ended = false;
    bool stopped = false;

    [[noreturn]] void refuse(const std::string& reason) const {
        throw InputError(name + ": " + reason);
    }
    std::string detail(int code) const {
        return logError.empty() ? ffmpegErrorText(code) : logError;
    }
    void noteDamage(const std::string& reason) {
        if (damage.empty()) damage = reason;
    }

    void start(std::unique_ptr<AvioInput> source);
    void openFormat();
    bool chooseStream();
    void keepOnlyChosenStream();
    void openCodec();
    bool decodeMore();
    void feed();
    bool take(AVFrame& decoded);
    void finish();
    std::int64_t claimedFrames() const;
};

void AudioDecoder::Stream::start(std::unique_ptr<AvioInput> source) {
    if (!frame || !packet) throw std::bad_alloc();
    input = std::move(source);
    LogScope scope(logError);
    openFormat();
    openCodec();
    if (decodeMore()) return;
    if (stopped) refuse("stopped before any sound was read");
    if (damage.empty()) refuse("holds no sound");
    refuse("nothing of it decodes (" + damage + ")");
}

void AudioDecoder::Stream::openFormat() {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    raw->pb = input->context();
    raw->io_open = refuseNestedOpen;
    const int maxStreams = raw->max_streams;
    // On failure the context is freed; the I/O context stays ours.
    const int opened = avformat_open_input(&raw, name.c_str(), nullptr, nullptr);
    if (opened < 0) {
        if (input->stopped()) refuse("stopped before any sound was read");
        if (input->readError()) refuse(std::strerror(input->readError()));
        // FFmpeg says only "cannot allocate" and logs the limit by its option's name.
        if (logError.find("max_streams") != std::string::npos)
            refuse("it holds more than " + std::to_string(maxStreams) +
                   " streams, more than FFmpeg opens");
        refuse("not audio that FFmpeg reads" + (logError.empty() ? "" : " (" + logError + ")"));
    }
    format.reset(raw);
    if (std::strcmp(format->iformat->name, "wav") == 0) {
        std::vector<std::uint8_t> head(64 * 1024);
        head.resize(input->peekStart(head.data(), head.size()));
        statedDataBytes = statedWavDataBytes(head);
    }
    // Probing opens a decoder for every stream it meets: a file of a thousand video streams
    // would take gigabytes for sound that needs one. An audio stream known from the header is
    // chosen first and only it is probed; otherwise (streams that show only in the data)
    // everything is.
    if (chooseStream()) keepOnlyChosenStream();
    // Failing here only leaves some parameters unknown; decoding then tells whether it plays.
    avformat_find_stream_info(format.get(), nullptr);
    if (input->stopped()) refuse("stopped before any sound was read");
    if (index < 0 && chooseStream()) keepOnlyChosenStream();
    if (index >= 0) return;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (const AVCodecParameters* parameters = format->streams[i]->codecpar;
            parameters->codec_type == AVMEDIA_TYPE_AUDIO)
            refuse(std::string("its audio is in a codec FFmpeg cannot decode (") +
                   avcodec_get_name(parameters->codec_id) + ")");
    refuse("holds no audio stream");
}

// The first audio stream that FFmpeg decodes becomes `index`; false when there is none, or
// when an audio stream before it is of a codec not known yet.
bool AudioDecoder::Stream::chooseStream() {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (parameters->codec_id == AV_CODEC_ID_NONE) return false;
        if (avcodec_find_decoder(parameters->codec_id)) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// The demuxer skips every other stream, and probing finds no decoder to open for them.
void AudioDecoder::Stream::keepOnlyChosenStream() {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) == index) continue;
        AVStream* other = format->streams[i];
        other->discard = AVDISCARD_ALL;
        other->codecpar->codec_id = AV_CODEC_ID_NONE;
    }
}

void AudioDecoder::Stream::openCodec() {
    const AVStream* s = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) throw std::bad_alloc();
    int result = avcodec_parameters_to_context(codec.get(), s->codecpar);
    codec->pkt_timebase = s->time_base;
    codec->thread_count = 1; // its log messages then come on this thread
    if (result >= 0) result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0)
        refuse(std::string("its ") + decoder->name + " audio cannot be decoded (" + detail(result) +
               ")");
}

// Decodes until `pending` holds sound; false at the end.
bool AudioDecoder::Stream::decodeMore() {
    while (!ended) {
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0) {
            const bool got = take(*frame);
            av_frame_unref(frame.get());
            if (got) return true;
            continue;
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            noteDamage("damaged audio (" + detail(received) + ")");
        if (received == AVERROR_EOF || draining) {
            finish();
            break;
        }
        feed();
        if (!logError.empty()) noteDamage("damaged audio (" + logError + ")");
    }
    return pending.size() > pendingAt;
}

// Hands the decoder its next packet, or the end.
void AudioDecoder::Stream::feed() {
    if (!packetHeld) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR(EAGAIN)) return;
        if (read < 0) {
            if (input->stopped())
                stopped = true;
            else if (input->readError())
                noteDamage(std::string("reading failed (") + std::strerror(input->readError()) +
                           ")");
            else if (read != AVERROR_EOF)
                noteDamage("damaged audio (" + detail(read) + ")");
            avcodec_send_packet(codec.get(), nullptr);
            draining = true;
            return;
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            return;
        }
        // A short last packet is how a stream of unstated length ends; the length check below
        // judges it. A damaged packet with more after it is damage.
        if (lastPacketCorrupt) noteDamage("damaged audio (a corrupt packet)");
        lastPacketCorrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
        packetHeld = true;
    }
    const int sent = avcodec_send_packet(codec.get(), packet.get());
    if (sent == AVERROR(EAGAIN)) return; // frames first, then the same packet again
    packetHeld = false;
    av_packet_unref(packet.get());
    if (sent < 0) noteDamage("damaged audio (" + detail(sent) + ")");
}

// Converts a decoded frame into `pending`; true when that added sound.
bool AudioDecoder::Stream::take(AVFrame& decoded) {
    const int frameRate = decoded.sample_rate;
    const bool usable = frameRate >= minPlayableRate && frameRate <= maxPlayableRate;
    if (!converter) {
        if (!usable)
            refuse("unusable sample rate " + std::to_string(frameRate) +
                   " Hz (this program plays " + std::to_string(minPlayableRate) + " to " +
                   std::to_string(maxPlayableRate) + " Hz)");
        rate = wantedRate > 0 ? wantedRate : frameRate;
        converter = std::make_unique<StereoConverter>(rate);
    } else if (!usable) {
        noteDamage("a part at " + std::to_string(frameRate) + " Hz was skipped");
        return false;
    }
    const std::size_t before = pending.size();
    if (const int result = converter->convert(decoded, pending); result < 0) {
        noteDamage("its " + std::to_string(decoded.ch_layout.nb_channels) +
                   " channels cannot be mixed to stereo (" + ffmpegErrorText(result) + ")");
        return false;
    }
    return pending.size() > before;
}

void AudioDecoder::Stream::finish() {
    ended = true;
    if (converter) converter->flush(pending);
    if (stopped) return;
    // A header that promises more than the stream holds: the file was cut short. That says
    // more than the complaint about its last, partial packet.
    const std::int64_t claimed = claimedFrames();
    const std::int64_t decoded =
        framesOut + static_cast<std::int64_t>((pending.size() - pendingAt) / 2);
    const std::int64_t tolerance = rate / 20 + claimed / 100; // coders' priming and padding
    if (decoded > 0 && claimed > 0 && decoded + tolerance < claimed)
        damage = ("it ends after " + seconds(static_cast<double>(decoded) / rate) + " of the " +
                  seconds(static_cast<double>(claimed) / rate) + " its header gives");
}

// The length the container states, in frames at `rate`; 0 when unknown or only estimated.
std::int64_t AudioDecoder::Stream::claimedFrames() const {
    if (rate <= 0) return 0;
    const AVStream* s = format->streams[index];
    const auto inFrames = [&](std::int64_t length, AVRational unit) {
        return std::max<std::int64_t>(av_rescale_q(length, unit, AVRational{1, rate}), 0);
    };
    std::int64_t frames = 0;
    // A length FFmpeg guessed from the bit rate is no claim.
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (s->duration > 0) frames = inFrames(s->duration, s->time_base);
        // Some containers (Matroska) state only the file's length: the sound's when alone.
        else if (format->nb_streams == 1 && format->duration > 0)
            frames = inFrames(format->duration, AV_TIME_BASE_Q);
    }
    if (const int blockBytes = s->codecpar->block_align; blockBytes > 0 && statedDataBytes > 0)
        frames = std::max(frames, static_cast<std::int64_t>(statedDataBytes / blockBytes));
    return frames;
}

AudioDecoder::AudioDecoder() {
    quietFfmpegLog();
}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::open(const std::string& path, int outputRate) {
    auto opened = std::make_unique<Stream>();
    opened->name = audioName(path);
    opened->wantedRate = outputRate;
    opened->start(AvioInput::openFile(path));
    stream = std::move(opened);
}

void AudioDecoder::openMemory(std::span<const std::uint8_t> bytes, const std::string& name) {
    auto opened = std::make_unique<Stream>();
    opened->name = name;
    if (bytes.empty()) opened->refuse("the file is empty");
    opened->start(AvioInput::openMemory(bytes));
    stream = std::move(opened);
}

int AudioDecoder::sampleRate() const {
    return stream ? stream->rate : 0;
}

std::int64_t AudioDecoder::lengthHint() const {
    if (!stream || !stream->format || !stream->format->pb) return 0;
    const std::int64_t bytes = avio_size(stream->format->pb);
    if (bytes <= 0) return 0;
    // Even the leanest common codec holds at most 64 frames a byte (Opus at 6 kb/s: 48,000
    // frames from 750 bytes); a claim beyond that is not believed.
    constexpr std::int64_t framesPerByte = 64;
    return std::min(stream->claimedFrames(),
                    bytes > INT64_MAX / framesPerByte ? INT64_MAX : bytes * framesPerByte);
}

std::size_t AudioDecoder::read(std::span<float> block) {
    if (!stream) return 0;
    Stream& s = *stream;
    LogScope scope(s.logError);
    const std::size_t wanted = block.size() / 2;
    std::size_t got = 0;
    while (got < wanted) {
        if (s.pendingAt == s.pending.size()) {
            s.pending.clear();
            s.pendingAt = 0;
            if (!s.decodeMore()) break;
        }
        const std::size_t count = std::min(wanted - got, (s.pending.size() - s.pendingAt) / 2);
        std::copy_n(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingAt), count * 2,
                    block.begin() + static_cast<std::ptrdiff_t>(got * 2));
        s.pendingAt += count * 2;
        s.framesOut += static_cast<std::int64_t>(count);
        got += count;
    }
    return got;
}

const std::string& AudioDecoder::damage() const {
    static const std::string none;
    return stream ? stream->damage : none;
}

bool AudioDecoder::stopped() const {
    return stream && stream->stopped;
}

void AudioDecoder::interrupt() {
    if (stream) stream->input->interrupt();
}

} // namespace vishost
