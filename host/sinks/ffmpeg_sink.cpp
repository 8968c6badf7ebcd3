#include "sinks/ffmpeg_sink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.h"

namespace vishost {

namespace {

bool isExecutable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string rateText(FrameRate fps) {
    return std::to_string(fps.numerator) + "/" + std::to_string(fps.denominator);
}

// The last lines ffmpeg wrote, for the error message.
std::string tail(const std::string& file, std::size_t lines) {
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line);
    std::string text;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        text += "\n  ffmpeg: " + all[i];
    return text;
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
    args.insert(args.end(), {"-vf", "palettegen=stats_mode=diff", "-update", "1", job.palette});
    return args;
}

std::vector<std::string> ffmpegArguments(const FfmpegJob& job) {
    std::vector<std::string> args = rawInput(job);
    const bool withSound = !job.sound.empty() && job.container != VideoContainer::gif;
    if (withSound) args.insert(args.end(), {"-i", job.sound, "-map", "0:v", "-map", "1:a"});
    const std::string pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    switch (job.container) {
    case VideoContainer::gif:
        // One palette for all frames; each frame stores only the rectangle that changed. The
        // muxer's centisecond delays carry the remainder from frame to frame, so 40 fps stays
        // 40 fps on average.
        args.insert(args.end(), {"-i", job.palette, "-lavfi",
                                 "[0][1]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
                                 "-loop", "0", "-f", "gif"});
        break;
    case VideoContainer::mp4:
        args.insert(args.end(), {"-vf", pad, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        if (withSound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        break;
    case VideoContainer::webm:
        args.insert(args.end(), {"-vf", pad, "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                 "-cpu-used", "8", "-row-mt", "1", "-b:v", "0", "-crf", "30",
                                 "-pix_fmt", "yuv420p", "-f", "webm"});
        if (withSound) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "160k"});
        break;
    }
    args.push_back(job.out);
    return args;
}

FfmpegSink::FfmpegSink(std::string program, std::string path, VideoContainer container,
                       FrameRate fps, const StereoAudio* a, std::int64_t frames)
    : ffmpeg(std::move(program)), audio(a), audioFrames(frames) {
    job.container = container;
    job.fps = fps;
    job.out = std::move(path);
}

FfmpegSink::~FfmpegSink() {
    if (pipe >= 0) close(pipe);
    if (gifFrames) std::fclose(gifFrames);
    if (child > 0) {
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
    }
    cleanUp();
}

void FfmpegSink::cleanUp() {
    if (tempDir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(tempDir, ignored);
    tempDir.clear();
}

void FfmpegSink::start(int width, int height) {
    job.width = width;
    job.height = height;
    fitted.resize(static_cast<std::size_t>(width) * height);
    // A dead ffmpeg must turn into an error from write(), not a signal that ends the host.
    signal(SIGPIPE, SIG_IGN);

    std::string pattern = (std::filesystem::temp_directory_path() / "vishost-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw RuntimeFailure("cannot make a temporary folder: " +
                             std::string(std::strerror(errno)));
    tempDir = pattern;

    if (job.container == VideoContainer::gif) {
        job.frames = tempDir + "/frames.raw";
        job.palette = tempDir + "/palette.png";
        gifFrames = std::fopen(job.frames.c_str(), "wb");
        if (!gifFrames) throw RuntimeFailure(job.frames + ": " + std::strerror(errno));
        return;
    }
    if (audio) {
        job.sound = tempDir + "/sound.wav";
        writeWavFile(job.sound, *audio, audioFrames);
    }
    job.frames = "pipe:0";
    int fds[2];
    if (::pipe(fds) != 0)
        throw RuntimeFailure("cannot make a pipe: " + std::string(std::strerror(errno)));
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    pipe = fds[1];
    spawn(ffmpegArguments(job), fds[0]);
    close(fds[0]);
}

void FfmpegSink::spawn(const std::vector<std::string>& arguments, int input) {
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), ffmpeg);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string logPath = tempDir + "/ffmpeg.log";
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = input < 0 ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    child = fork();
    if (child == 0) {
        dup2(input >= 0 ? input : none, 0);
        if (log >= 0) dup2(log, 2);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_IGN); // Ctrl-C stops the host, which then ends the stream cleanly
        execv(argv[0], argv.data());
        _exit(127);
    }
    const int forkError = errno;
    if (log >= 0) close(log);
    if (none >= 0) close(none);
    if (child < 0)
        throw RuntimeFailure("cannot start ffmpeg: " + std::string(std::strerror(forkError)));
}

void FfmpegSink::writeAll(const void* data, std::size_t size) {
    if (gifFrames) {
        if (std::fwrite(data, 1, size, gifFrames) != size)
            throw RuntimeFailure(job.frames + ": " + std::strerror(errno));
        return;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = write(pipe, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int error = errno;
            close(pipe);
            pipe = -1;
            reap(error == EPIPE
                     ? "ffmpeg stopped reading frames (broken pipe)"
                     : "writing frames to ffmpeg failed: " + std::string(std::strerror(error)));
            return;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void FfmpegSink::frame(const FrameView& view) {
    if (tempDir.empty()) start(view.width, view.height);
    const std::uint32_t* pixels = view.pixels;
    if (view.width != job.width || view.height != job.height) {
        fitFrame(view, job.width, job.height, fitted.data());
        pixels = fitted.data();
    }
    writeAll(pixels, static_cast<std::size_t>(job.width) * job.height * 4);
}

void FfmpegSink::reap(const std::string& what) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (what.empty()) return;
        throw RuntimeFailure(job.out + ": " + what);
    }
    std::string reason = WIFEXITED(status) && WEXITSTATUS(status) == 127
                             ? "ffmpeg (" + ffmpeg + ") could not be started"
                         : WIFEXITED(status)
                             ? "ffmpeg failed with exit code " + std::to_string(WEXITSTATUS(status))
                             : "ffmpeg was killed by signal " + std::to_string(WTERMSIG(status));
    if (!what.empty()) reason = what + "; " + reason;
    throw RuntimeFailure(job.out + ": " + reason + tail(tempDir + "/ffmpeg.log", 6));
}

void FfmpegSink::finish() {
    if (tempDir.empty()) return;
    if (gifFrames) {
        std::FILE* frames = gifFrames;
        gifFrames = nullptr;
        if (std::fclose(frames) != 0)
            throw RuntimeFailure(job.frames + ": " + std::strerror(errno));
        spawn(gifPaletteArguments(job), -1);
        reap("");
        spawn(ffmpegArguments(job), -1);
        reap("");
    } else {
        close(pipe);
        pipe = -1;
        reap("");
    }
    cleanUp();
}

} // namespace vishost
