#include "sinks/raw_sink.h"

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace vishost {

RawSink::RawSink(std::string p) : path(std::move(p)), toStdout(path == "-") {}

RawSink::~RawSink() {
    if (file && !toStdout) std::fclose(file);
}

void RawSink::fail() {
    const std::string name = toStdout ? "standard output" : path;
    if (errno == EPIPE) throw RuntimeFailure(name + ": the reader closed the pipe");
    throw RuntimeFailure(name + ": " + std::strerror(errno));
}

void RawSink::frame(const FrameView& view) {
    if (!file) {
        file = toStdout ? stdout : std::fopen(path.c_str(), "wb");
        if (!file) fail();
        width = view.width;
        height = view.height;
        fitted.resize(static_cast<std::size_t>(width) * height);
        rgb.resize(fitted.size() * 3 + 1);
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
    const std::size_t bytes = fitted.size() * 3;
    if (std::fwrite(rgb.data(), 1, bytes, file) != bytes) fail();
}

void RawSink::finish() {
    if (!file) return;
    if (std::fflush(file) != 0) fail();
    if (!toStdout) {
        std::FILE* closing = file;
        file = nullptr;
        if (std::fclose(closing) != 0) fail();
    }
}

} // namespace vishost
