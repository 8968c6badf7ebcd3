#include "sinks/sink_factory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "errors.h"
#include "sinks/ffmpeg_sink.h"
#include "sinks/png_sink.h"
#include "sinks/raw_sink.h"
#include "sinks/staged_output.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool isVideo(OutputKind kind) {
    return kind == OutputKind::gif || kind == OutputKind::mp4 || kind == OutputKind::webm;
}

void requireWritableFolder(const fs::path& folder, const std::string& path) {
    std::error_code error;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    if (!fs::is_directory(where, error))
        throw InputError(path + ": cannot write here: the folder " + where.string() +
                         " does not exist");
    if (access(where.c_str(), W_OK | X_OK) != 0)
        throw InputError(path + ": cannot write here: " + std::strerror(errno));
}

} // namespace

OutputTarget classifyOutput(const std::string& path) {
    if (path.empty()) throw InputError("--out: the output path is empty");
    if (path == "-") return {OutputKind::raw, path};
    std::error_code error;
    if (path.back() == '/' || fs::is_directory(path, error)) return {OutputKind::pngFolder, path};
    const std::string extension = lowerExtension(path);
    if (extension == ".rgb") return {OutputKind::raw, path};
    if (extension == ".png") return {OutputKind::png, path};
    if (extension == ".gif") return {OutputKind::gif, path};
    if (extension == ".mp4") return {OutputKind::mp4, path};
    if (extension == ".webm") return {OutputKind::webm, path};
    if (extension.empty()) return {OutputKind::pngFolder, path};
    throw InputError(path + ": unknown output type \"" + extension +
                     "\" (use .rgb, -, .png, a folder, .gif, .mp4 or .webm)");
}

void checkOutputWritable(const OutputTarget& target, const std::string& ffmpeg) {
    const std::string& path = target.path;
    if (path == "-") {
        if (isatty(STDOUT_FILENO))
            throw InputError("--out -: standard output is a terminal; redirect it to a file or a "
                             "pipe");
        return;
    }
    if (const std::string problem = nameProblem(path); !problem.empty()) throw InputError(problem);
    refuseReplacingOthers(finalPathOf(path));
    std::error_code error;
    if (target.kind == OutputKind::pngFolder) {
        // The folder itself, or the nearest existing folder above it, must be writable.
        fs::path folder = fs::path(path);
        while (!folder.empty() && !fs::exists(folder, error)) folder = folder.parent_path();
        if (!folder.empty() && !fs::is_directory(folder, error))
            throw InputError(path + ": cannot make a folder here: " + folder.string() +
                             " is a file");
        requireWritableFolder(folder, path);
        // The new frames replace the folder as a whole, so it must hold nothing else.
        if (fs::is_directory(path, error) && !holdsOnlyFrames(path))
            throw InputError(path + ": the folder holds other files than numbered frames; give "
                                    "a new or empty folder");
    } else {
        if (fs::is_directory(path, error)) throw InputError(path + ": is a folder");
        requireWritableFolder(fs::path(finalPathOf(path)).parent_path(), path);
        if (fs::exists(path, error)) {
            if (!fs::is_regular_file(path, error))
                throw InputError(path + ": is not a regular file (use --out - to stream)");
            if (access(path.c_str(), W_OK) != 0)
                throw InputError(path + ": cannot write it: " + std::strerror(errno));
        }
    }
    if (isVideo(target.kind) && findProgram(ffmpeg).empty())
        throw InputError(path + ": ffmpeg (" + ffmpeg +
                         ") is not installed; install it with \"apt-get install ffmpeg\"");
    if (isVideo(target.kind)) temporaryFolder();
}

void checkOutputLength(const OutputTarget& target, std::int64_t frames, FrameRate fps) {
    if (target.kind != OutputKind::gif) return;
    // Delays are whole hundredths of a second, and players show those under two as ten.
    if (fps.numerator > maxGifFps * fps.denominator)
        throw InputError(target.path + ": a GIF shows at most " + std::to_string(maxGifFps) +
                         " frames a second; use --fps " + std::to_string(maxGifFps) +
                         " or less, or .mp4 or .webm");
    if (frames <= maxGifFrames) return;
    throw InputError(target.path + ": a GIF holds at most " + std::to_string(maxGifFrames) +
                     " frames (" + std::to_string(maxGifFrames * fps.denominator / fps.numerator) +
                     " s at this --fps) and this run has " + std::to_string(frames) +
                     "; shorten the run with --frames, or use .mp4 or .webm");
}

std::unique_ptr<FrameSink> makeSink(const OutputTarget& target, const SinkInputs& inputs) {
    const std::string program = findProgram(inputs.ffmpeg);
    switch (target.kind) {
    case OutputKind::raw:
        return std::make_unique<RawSink>(target.path);
    case OutputKind::png:
        return std::make_unique<PngSink>(target.path, PngSink::Mode::lastFrame);
    case OutputKind::pngFolder:
        return std::make_unique<PngSink>(target.path, PngSink::Mode::folder);
    case OutputKind::gif:
    case OutputKind::mp4:
    case OutputKind::webm:
        break;
    }
    const VideoContainer container = target.kind == OutputKind::gif   ? VideoContainer::gif
                                     : target.kind == OutputKind::mp4 ? VideoContainer::mp4
                                                                      : VideoContainer::webm;
    return std::make_unique<FfmpegSink>(VideoSettings{program, target.path, container, inputs.fps,
                                                      inputs.soundRate, inputs.plannedFrames});
}

} // namespace vishost
