#include "sinks/raw_sink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace vishost {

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
        rgb.resize(fitted.size() * 3 + 1);
        started = true;
    }
    const std::uint32_t* pixels = view.pixels;
    if (view.width != width || view.height != height) {
        fitFrame(view, width, height, fitted.data());
        pixels = fitted.data();
    }
    // 0x00RRGGBB byte-swapped and shifted is R, G, B, 0 in memory: four bytes stored, three
    // kept, the fourth overwritten by the next pixel (the buffer has one byte to spare).
    unsigned char* out = rgb.data();
    for (std::size_t i = 0, n = fitted.size(); i < n; ++i, out += 3) {
        const std::uint32_t rgb0 = __builtin_bswap32(pixels[i]) >> 8;
        std::memcpy(out, &rgb0, 4);
    }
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
