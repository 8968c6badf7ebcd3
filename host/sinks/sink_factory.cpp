/*
 * Splits the handling of an output path into separate stages joined by one OutputTarget, which
 * pairs the path as given with a row of the formats table. classifyOutput picks the row, the two
 * checks read its kind and limits, and makeSink builds the sink for its kind. The checks keep no
 * state and reserve nothing, so what they find can change before the output is put in place; the
 * staged outputs look again when they commit. Problems found in the checks surface as InputError,
 * before a sink exists.
 */
#include "sink_factory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "encoder_sink.h"
#include "errors.h"
#include "png_sink.h"
#include "raw_sink.h"
#include "staged_output.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

// `folder` is the place tested, while `path` is only quoted in the message, so that the user sees
// the argument as typed. An empty folder means the current one: for a new "frames" the parent path
// is "".
void requireWritableFolder(const fs::path& folder, const std::string& path) {
    std::error_code error;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    if (!fs::is_directory(where, error))
        throw InputError(path + ": cannot write here: the folder " + where.string() +
                         " does not exist");
    // Making an entry in a folder takes both write and search permission on it.
    if (access(where.c_str(), W_OK | X_OK) != 0)
        throw InputError(path + ": cannot write here: " + std::strerror(errno));
}

// "-, .rgb, .png, a folder, .gif, .mp4, .mov, .mkv or .webm": what --out takes.
std::string knownOutputs() {
    std::string text = "-";
    const auto& formats = outputFormats();
    // The separator goes before each name and "-" is already there, so only the last row gets " or
    // ".
    for (std::size_t i = 0; i < formats.size(); ++i) {
        text += i + 1 == formats.size() ? " or " : ", ";
        text += formats[i].kind == OutputKind::pngFolder ? "a folder" : formats[i].extension;
    }
    return text;
}

} // namespace

OutputTarget classifyOutput(const std::string& path) {
    if (path.empty()) throw InputError("--out: the output path is empty");
    if (path == "-") return {&formatOf(OutputKind::raw), path};
    std::error_code error;
    // Asked before the extension, so an existing folder called "take.mp4" receives numbered frames
    // instead of being taken for a video.
    if (path.back() == '/' || fs::is_directory(path, error))
        return {&formatOf(OutputKind::pngFolder), path};
    // A leading dot starts no extension: "shots/.png" has none and becomes a folder, while
    // "take.01" has ".01" and needs a row of its own.
    const std::string extension = fs::path(path).extension().string();
    if (extension.empty()) return {&formatOf(OutputKind::pngFolder), path};
    if (const OutputFormat* format = formatForExtension(extension)) return {format, path};
    throw InputError(path + ": unknown output type \"" + extension + "\" (use " + knownOutputs() +
                     ")");
}

void checkOutputWritable(const OutputTarget& target) {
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
    if (target.kind() == OutputKind::pngFolder) {
        // The folder itself, or the nearest existing folder above it, must be writable.
        fs::path folder = fs::path(path);
        while (!folder.empty() && !fs::exists(folder, error)) folder = folder.parent_path();
        // The walk up stops at the first name that exists, which may be a file: for "a/b/c" with
        // only "a" present, "a" is what gets tested here.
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
        // The temporary file is made beside the final path, so with a link to /data/a.mp4 it is
        // /data that must be writable, not the link's folder.
        requireWritableFolder(fs::path(finalPathOf(path)).parent_path(), path);
        if (fs::exists(path, error)) {
            if (!fs::is_regular_file(path, error))
                throw InputError(path + ": is not a regular file (use --out - to stream)");
            // Replacing by rename needs no write permission on the old file, so this test is what
            // keeps a read-only one from being replaced.
            if (access(path.c_str(), W_OK) != 0)
                throw InputError(path + ": cannot write it: " + std::strerror(errno));
        }
    }
    // A GIF's frames wait in the temporary folder.
    if (target.format->maxFrames > 0) temporaryFolder();
}

void checkOutputLength(const OutputTarget& target, std::int64_t frames, FrameRate fps) {
    const OutputFormat& format = *target.format;
    std::string name = std::string(format.extension).substr(format.extension[0] ? 1 : 0);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A GIF's delays are whole hundredths of a second, and players show those under two as ten.
    if (format.maxFps > 0 && fps.numerator > format.maxFps * fps.denominator)
        throw InputError(target.path + ": a " + name + " shows at most " +
                         std::to_string(format.maxFps) + " frames a second; use --fps " +
                         std::to_string(format.maxFps) + " or less, or .mp4 or .webm");
    // A run of exactly maxFrames passes. In the message below, 600 frames at 30/1 come to 600 * 1
    // / 30 = 20 s.
    if (format.maxFrames == 0 || frames <= format.maxFrames) return;
    throw InputError(target.path + ": a " + name + " holds at most " +
                     std::to_string(format.maxFrames) + " frames (" +
                     std::to_string(format.maxFrames * fps.denominator / fps.numerator) +
                     " s at this --fps) and this run has " + std::to_string(frames) +
                     "; shorten the run with --frames, or use .mp4 or .webm");
}

std::unique_ptr<FrameSink> makeSink(const OutputTarget& target, const SinkInputs& inputs) {
    // A kind without a case here would fall through to the encoder below, so a new one that is not
    // a video needs its own.
    switch (target.kind()) {
    case OutputKind::raw:
        return std::make_unique<RawSink>(target.path);
    case OutputKind::png:
        return std::make_unique<PngSink>(target.path, PngSink::Mode::lastFrame);
    case OutputKind::pngFolder:
        return std::make_unique<PngSink>(target.path, PngSink::Mode::folder);
    case OutputKind::video:
        break;
    }
    EncoderSettings settings;
    settings.path = target.path;
    settings.format = target.format;
    // An encoding already chosen by the caller is kept; without its video part, one is chosen here
    // from the format's defaults.
    settings.encoding =
        inputs.encoding.video ? inputs.encoding : chooseEncoding(*target.format, {}, target.path);
    settings.fps = inputs.fps;
    settings.soundRate = inputs.soundRate;
    settings.plannedFrames = inputs.plannedFrames;
    return std::make_unique<EncoderSink>(std::move(settings));
}

} // namespace vishost
