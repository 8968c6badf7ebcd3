#include "sinks/ffmpeg_sink.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.h"

namespace vishost {

namespace {

// Where each file sits in an ffmpeg child: standard input carries streamed frames.
constexpr int childInput = 3; // gathered GIF frames, or the streamed sound
constexpr int childPalette = 4;
constexpr int childOutput = 5;

bool isExecutable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string rateText(FrameRate fps) {
    return std::to_string(fps.numerator) + "/" + std::to_string(fps.denominator);
}

std::vector<std::string> rawInput(const FfmpegJob& job) {
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
            "-f",
            "rawvideo",
            "-pix_fmt",
            "bgr0",
            "-video_size",
            std::to_string(job.width) + "x" + std::to_string(job.height),
            "-framerate",
            rateText(job.fps),
            "-i",
            job.frames};
}

std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) != 0) return UINT64_MAX; // unknown: writes will say
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

} // namespace

std::string findProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return isExecutable(program) ? program : "";
    const char* pathVariable = std::getenv("PATH");
    std::stringstream directories(pathVariable ? pathVariable : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (isExecutable(candidate)) return candidate;
    }
    return "";
}

std::vector<std::string> gifPaletteArguments(const FfmpegJob& job) {
    std::vector<std::string> args = rawInput(job);
    args.insert(args.end(), {"-vf", "palettegen=stats_mode=diff", "-update", "1", "-c:v", "png",
                             "-f", "image2", job.palette});
    return args;
}

std::vector<std::string> ffmpegArguments(const FfmpegJob& job) {
    std::vector<std::string> args = rawInput(job);
    const bool withSound = !job.sound.empty() && job.container != VideoContainer::gif;
    // ffmpeg queues one packet of each input (not 8), so the frames run no further ahead of the
    // sound it has encoded than it needs, and it finishes soon after a stop.
    if (withSound) args.insert(args.end() - 2, {"-thread_queue_size", "1"});
    // The encoders hold some 25 to 40 frames before they give the first, and ffmpeg probes 20:
    // below a frame a second that is minutes of sound still to encode after a stop, so there
    // the encoders hold none and the frames are not probed (the options say what they are).
    const bool slowFrames = withSound && job.fps.numerator < job.fps.denominator;
    if (slowFrames) args.insert(args.end() - 2, {"-probesize", "32", "-analyzeduration", "0"});
    if (withSound)
        // Raw sound has nothing to probe: without these ffmpeg reads seconds of it before it
        // takes a second frame.
        args.insert(args.end(), {"-thread_queue_size", "1", "-probesize", "32", "-analyzeduration",
                                 "0", "-f", "f32le", "-ar", std::to_string(job.soundRate), "-ac",
                                 "2", "-i", job.sound, "-map", "0:v", "-map", "1:a",
                                 // silence after the sound, cut where the video ends
                                 "-af", "apad", "-shortest"});
    const std::string pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    switch (job.container) {
    case VideoContainer::gif:
        // One palette for all frames; each frame stores only the rectangle that changed. The
        // muxer's centisecond delays carry the remainder from frame to frame, so 40 fps stays
        // 40 fps on average.
        args.insert(args.end(), {"-f", "png_pipe", "-i", job.palette, "-lavfi",
                                 "[0][1]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
                                 "-loop", "0", "-f", "gif"});
        break;
    case VideoContainer::mp4:
        args.insert(args.end(), {"-vf", pad, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        if (slowFrames) args.insert(args.end(), {"-tune", "zerolatency"});
        if (withSound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        break;
    case VideoContainer::webm:
        args.insert(args.end(), {"-vf", pad, "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                 "-cpu-used", "8", "-row-mt", "1", "-b:v", "0", "-crf", "30",
                                 "-pix_fmt", "yuv420p", "-f", "webm"});
        if (slowFrames) args.insert(args.end(), {"-lag-in-frames", "0"});
        if (withSound) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "160k"});
        break;
    }
    args.push_back(job.out);
    return args;
}

FfmpegSink::FfmpegSink(VideoSettings s) : settings(std::move(s)) {
    job.container = settings.container;
    job.fps = settings.fps;
    if (settings.soundRate > 0) job.soundRate = settings.soundRate;
}

// Whatever is unfinished goes: ffmpeg's group is killed, the unnamed output vanishes.
FfmpegSink::~FfmpegSink() = default;

std::string FfmpegSink::ffmpegWords() const {
    if (!log) return "";
    struct stat info {};
    if (fstat(log->fd(), &info) != 0) return "";
    const off_t from = std::max<off_t>(0, info.st_size - 4096);
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    const ssize_t got = pread(log->fd(), text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::string words;
    for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i)
        words += "\n  ffmpeg: " + lines[i];
    return words;
}

void FfmpegSink::start(int width, int height) {
    job.width = width;
    job.height = height;
    fitted.resize(static_cast<std::size_t>(width) * height);
    // A dead ffmpeg must turn into an error from write(), not a signal that ends the host.
    signal(SIGPIPE, SIG_IGN);

    scratchFolder = temporaryFolder();
    output.emplace(settings.path);
    sweepStaleTemporaries(std::filesystem::path(output->path()).parent_path().string());
    sweepStaleTemporaries(scratchFolder);
    log.emplace(scratchFolder);
    job.out = output->file().ffmpegUrl(childOutput);
    if (job.container == VideoContainer::gif) {
        const std::uint64_t frameBytes = fitted.size() * 4;
        const std::int64_t frames =
            std::clamp<std::int64_t>(settings.plannedFrames, 1, maxGifFrames);
        const std::uint64_t need = static_cast<std::uint64_t>(frames) * frameBytes;
        const std::uint64_t free = freeBytes(scratchFolder);
        if (free < need + gifSpaceReserve)
            throw RuntimeFailure(output->path() + ": the GIF's frames need " + megabytes(need) +
                                 " in " + scratchFolder + " (keeping " +
                                 megabytes(gifSpaceReserve) + " free), but only " +
                                 megabytes(free) + " are free; set TMPDIR to a roomier folder");
        gifFrames.emplace(scratchFolder);
        palette.emplace(scratchFolder);
        job.palette = palette->ffmpegUrl(childPalette);
    }
    startStream();
    started = true;
}

void FfmpegSink::startStream() {
    int video[2];
    int audio[2] = {-1, -1};
    const bool withSound = settings.soundRate > 0 && job.container != VideoContainer::gif;
    if (pipe2(video, O_CLOEXEC) != 0 || (withSound && pipe2(audio, O_CLOEXEC) != 0))
        throw RuntimeFailure("cannot make a pipe: " + std::string(std::strerror(errno)));
    const UniqueFd videoRead(video[0]), soundRead(audio[0]);
    videoPipe = UniqueFd(video[1]);
    soundPipe = UniqueFd(audio[1]);
    for (const int fd : {videoPipe.get(), soundPipe.get()})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // One page: the sound pipe is writable only once ffmpeg has read all that was in it.
    if (soundPipe) fcntl(soundPipe.get(), F_SETPIPE_SZ, 4096);
    // Frames go in a few large writes rather than many small ones (best effort: the system
    // may cap pipe sizes); frames of a second or more go one page at a time, so that no more
    // of them wait in the pipe than ffmpeg reads.
    const bool slowFrames = settings.fps.numerator < settings.fps.denominator;
    fcntl(videoPipe.get(), F_SETPIPE_SZ, soundPipe && slowFrames ? 4096 : 1 << 20);
    job.frames = "pipe:0";
    job.sound = soundPipe ? "pipe:" + std::to_string(childInput) : "";
    // A GIF's palette comes from all its frames: that pass reads them as they come.
    std::vector<std::string> argv = gifFrames ? gifPaletteArguments(job) : ffmpegArguments(job);
    argv.insert(argv.begin(), settings.ffmpeg);
    encoder.emplace(argv,
                    std::vector<int>{videoRead.get(), -1, log->fd(), soundRead.get(),
                                     palette ? palette->fd() : -1, gifFrames ? -1 : output->fd()});
    grace.extendWhile([this] { return encoder && encoder->workedSinceAsked(); });
}

void FfmpegSink::feedSound() {
    const ssize_t wrote = write(soundPipe.get(), sound.waitingBytes(), sound.waiting());
    if (wrote >= 0) {
        sound.sent(static_cast<std::size_t>(wrote));
    } else if (errno == EPIPE) {
        soundPipe.reset(); // ffmpeg has all the sound it wants: the video ends first
        sound.clear();
    } else if (errno != EAGAIN && errno != EINTR) {
        reap("writing the sound to ffmpeg failed: " + std::string(std::strerror(errno)));
    }
}

void FfmpegSink::feedVideo() {
    const ssize_t wrote = write(videoPipe.get(), video.waitingBytes(), video.waiting());
    if (wrote >= 0) {
        video.sent(static_cast<std::size_t>(wrote));
        videoSentInAll += static_cast<std::uint64_t>(wrote);
    } else if (errno != EAGAIN && errno != EINTR)
        reap(errno == EPIPE
                 ? "ffmpeg stopped reading frames"
                 : "writing frames to ffmpeg failed: " + std::string(std::strerror(errno)));
}

bool FfmpegSink::pump(bool ending) {
    for (;;) {
        // An input that has ended and is all sent is closed: ffmpeg may wait for its end
        // before it takes the rest of the other.
        if (videoEnded && video.waiting() == 0) videoPipe.reset();
        if (soundEnded && sound.waiting() == 0) soundPipe.reset();
        // The sound alone never holds the frames back: while the encoder fills its delay
        // ffmpeg reads frames only, however many seconds of sound they carry.
        if (video.waiting() == 0 && (!ending || !soundPipe)) return true;
        pollfd fds[2];
        std::size_t count = 0;
        const std::size_t videoAt = video.waiting() > 0 ? count++ : 2;
        if (videoAt < 2) fds[videoAt] = {videoPipe.get(), POLLOUT, 0};
        // The sound pipe holds one page, so it is writable only once ffmpeg has emptied it.
        const std::size_t soundAt = soundPipe ? count++ : 2;
        if (soundAt < 2) fds[soundAt] = {soundPipe.get(), POLLOUT, 0};
        if (pollOrStop(fds, count, grace) == 0) {
            if (grace.over()) return false;
            continue;
        }
        if (videoAt < 2 && fds[videoAt].revents) feedVideo();
        if (soundAt < 2 && fds[soundAt].revents) {
            // ffmpeg may be waiting for sound that only the next frames bring: they come
            // while these frames wait here.
            if (sound.waiting() == 0) return true;
            feedSound();
        }
    }
}

void FfmpegSink::gather(const std::uint32_t* pixels) {
    if (framesSent == maxGifFrames)
        throw RuntimeFailure(output->path() + ": a GIF holds at most " +
                             std::to_string(maxGifFrames) +
                             " frames; use .mp4 or .webm for longer runs");
    // Others may fill the folder too: look again about once a second of video.
    if (framesSent % 40 == 39 && freeBytes(scratchFolder) < gifSpaceReserve)
        throw RuntimeFailure(output->path() + ": " + scratchFolder + " is nearly full (less than " +
                             megabytes(gifSpaceReserve) +
                             " free) while gathering the GIF's frames");
    const int error = writeFully(gifFrames->fd(), pixels, fitted.size() * 4, grace);
    if (error == ETIMEDOUT) giveUpAfterStop();
    if (error != 0)
        throw RuntimeFailure(output->path() + ": gathering the GIF's frames in " + scratchFolder +
                             " failed: " + std::strerror(error));
}

void FfmpegSink::frame(const FrameView& view) {
    // After a stop ffmpeg finishes what it has: the frames rendered meanwhile, and the sound
    // under them (long at low rates), would not be encoded within the grace.
    if (started && grace.stopping()) return;
    if (!started) start(view.width, view.height);
    const std::uint32_t* pixels = view.pixels;
    if (view.width != job.width || view.height != job.height) {
        fitFrame(view, job.width, job.height, fitted.data());
        pixels = fitted.data();
    }
    if (gifFrames) gather(pixels);
    // A frame without sound comes after the sound's end: ffmpeg pads the rest with silence.
    if (view.sound.empty()) soundEnded = true;
    if (soundPipe && !soundEnded) sound.append(std::as_bytes(view.sound));
    video.append(std::as_bytes(std::span(pixels, fitted.size())));
    if (!pump(false)) giveUpAfterStop();
    ++framesSent;
}

void FfmpegSink::giveUpAfterStop() {
    if (encoder) encoder->kill();
    throw RuntimeFailure(output->path() + ": ffmpeg did not finish in time after the stop; " +
                         "nothing was written");
}

void FfmpegSink::reap(const std::string& what) {
    videoPipe.reset();
    soundPipe.reset();
    const std::optional<int> status = encoder->wait(grace);
    encoder.reset();
    if (!status) giveUpAfterStop();
    const bool finished = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (finished && what.empty()) return;
    std::string reason = "ffmpeg " + describeExit(*status);
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 127)
        reason = "ffmpeg (" + settings.ffmpeg + ") could not be started";
    if (!what.empty()) reason = what + " (" + reason + ")";
    throw RuntimeFailure(output->path() + ": " + reason + ffmpegWords());
}

void FfmpegSink::runPass(const std::vector<std::string>& args,
                         const std::vector<int>& descriptors) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), settings.ffmpeg);
    encoder.emplace(argv, descriptors);
    reap("");
}

void FfmpegSink::finish() {
    if (!started)
        throw RuntimeFailure(settings.path + ": no frame was rendered; nothing was written");
    // Every frame and all the sound they cover; -shortest cuts what went beyond. After a stop,
    // only the rest of the frame ffmpeg is reading.
    if (grace.stopping()) {
        const std::uint64_t frameBytes = fitted.size() * 4;
        video.keepFirst(
            static_cast<std::size_t>((frameBytes - videoSentInAll % frameBytes) % frameBytes));
    }
    videoEnded = soundEnded = true;
    if (!pump(true)) giveUpAfterStop();
    reap("");
    if (gifFrames) {
        // The palette is ready: the picture from the gathered frames.
        job.frames = gifFrames->ffmpegUrl(childInput);
        runPass(ffmpegArguments(job),
                {-1, -1, log->fd(), gifFrames->fd(), palette->fd(), output->fd()});
    }
    struct stat written {};
    if (fstat(output->fd(), &written) == 0 && written.st_size == 0)
        throw RuntimeFailure(output->path() + ": ffmpeg finished without writing anything" +
                             ffmpegWords());
    output->commit();
}

} // namespace vishost
