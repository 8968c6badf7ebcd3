#include "sinks/sink_factory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "errors.h"
#include "sinks/ffmpeg_sink.h"
#include "sinks/png_sink.h"
#include "sinks/raw_sink.h"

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
    std::error_code error;
    if (target.kind == OutputKind::pngFolder) {
        // The folder itself, or the nearest existing folder above it, must be writable.
        fs::path folder = fs::path(path);
        while (!folder.empty() && !fs::exists(folder, error)) folder = folder.parent_path();
        if (!folder.empty() && !fs::is_directory(folder, error))
            throw InputError(path + ": cannot make a folder here: " + folder.string() +
                             " is a file");
        requireWritableFolder(folder, path);
    } else {
        if (fs::is_directory(path, error)) throw InputError(path + ": is a folder");
        requireWritableFolder(fs::path(path).parent_path(), path);
        if (fs::exists(path, error) && access(path.c_str(), W_OK) != 0)
            throw InputError(path + ": cannot write it: " + std::strerror(errno));
    }
    if (isVideo(target.kind) && findProgram(ffmpeg).empty())
        throw InputError(path + ": ffmpeg (" + ffmpeg +
                         ") is not installed; install it with \"apt-get install ffmpeg\"");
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
        return std::make_unique<FfmpegSink>(program, target.path, VideoContainer::gif, inputs.fps,
                                            nullptr, 0);
    case OutputKind::mp4:
        return std::make_unique<FfmpegSink>(program, target.path, VideoContainer::mp4, inputs.fps,
                                            inputs.audio, inputs.audioFrames);
    case OutputKind::webm:
        return std::make_unique<FfmpegSink>(program, target.path, VideoContainer::webm, inputs.fps,
                                            inputs.audio, inputs.audioFrames);
    }
    return nullptr;
}

} // namespace vishost
