/*
 * Converts each frame to RGB24 and writes it out at once, with no header. The first frame fixes
 * the size and sizes the two buffers that later frames reuse; finish commits the file, or does
 * nothing for standard output.
 */
#include "sinks/raw_sink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "sinks/rgb24.h"

namespace vishost {

// toStdout reads the member path, not the parameter p, which has been moved from; this relies on
// path being declared first.
RawSink::RawSink(std::string p) : path(std::move(p)), toStdout(path == "-") {}

void RawSink::fail(int error) {
    const std::string name = toStdout ? "standard output" : file ? file->path() : path;
    if (error == EPIPE) throw RuntimeFailure(name + ": the reader closed the pipe");
    if (error == ETIMEDOUT)
        throw RuntimeFailure(name + ": the reader took no more frames after the stop");
    throw RuntimeFailure(name + ": " + std::strerror(error));
}

void RawSink::frame(const FrameView& view) {
    if (!started) {
        if (!toStdout) {
            file.emplace(path);
            sweepStaleTemporaries(std::filesystem::path(file->path()).parent_path().string());
        }
        width = view.width;
        height = view.height;
        fitted.resize(static_cast<std::size_t>(width) * height);
        rgb.resize(fitted.size() * 3);
        started = true;
    }
    const std::uint32_t* pixels = view.pixels;
    if (view.width != width || view.height != height) {
        fitFrame(view, width, height, fitted.data());
        pixels = fitted.data();
    }
    // fitted.size() is the pixel count, width × height, even when fitted itself was not filled.
    toRgb24(pixels, fitted.size(), rgb.data());
    const int error =
        writeFully(toStdout ? STDOUT_FILENO : file->fd(), rgb.data(), fitted.size() * 3, grace);
    if (error != 0) fail(error);
}

void RawSink::finish() {
    if (toStdout) return;
    if (!file) throw RuntimeFailure(path + ": no frame was rendered; nothing was written");
    file->commit();
}

} // namespace vishost
