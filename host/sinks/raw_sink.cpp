/*
 * Writes frames as packed RGB24 bytes, to standard output or to a staged file that is committed at
 * the end. The first frame opens the output and sets the size; later frames of another size are
 * fitted to it. Frames made of enlarged pixels take a shorter path that expands each source row
 * once and sends it several times. When blocks() returns false it has written nothing, and the
 * picture has to go through frame() instead.
 */
#include "raw_sink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "rgb24.h"

namespace vishost {

// Compares the member, since `p` has been moved from by then; `path` therefore has to be declared
// before `toStdout`.
RawSink::RawSink(std::string p) : path(std::move(p)), toStdout(path == "-") {}

void RawSink::fail(int error) {
    const std::string name = toStdout ? "standard output" : file ? file->path() : path;
    if (error == EPIPE) throw RuntimeFailure(name + ": the reader closed the pipe");
    if (error == ETIMEDOUT)
        throw RuntimeFailure(name + ": the reader took no more frames after the stop");
    throw RuntimeFailure(name + ": " + std::strerror(error));
}

// The first frame fixes the size of all.
void RawSink::start(int frameWidth, int frameHeight) {
    if (!toStdout) {
        file.emplace(path);
        sweepStaleTemporaries(std::filesystem::path(file->path()).parent_path().string());
    }
    width = frameWidth;
    height = frameHeight;
    fitted.resize(static_cast<std::size_t>(width) * height);
    rgb.resize(fitted.size() * 3);
    started = true;
}

void RawSink::frame(const FrameView& view) {
    if (!started) start(view.width, view.height);
    const std::uint32_t* pixels = view.pixels;
    if (view.width != width || view.height != height) {
        fitFrame(view, width, height, fitted.data());
        pixels = fitted.data();
    }
    toRgb24(pixels, fitted.size(), rgb.data());
    const int error =
        writeFully(toStdout ? STDOUT_FILENO : file->fd(), rgb.data(), fitted.size() * 3, grace);
    if (error != 0) fail(error);
}

void RawSink::arrangeBlocks(const BlockFrame& frame) {
    blockFactor = frame.factor;
    blockPlace = frame.place;
    sourceWidth = frame.source.width;
    sourceHeight = frame.source.height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // One byte more: a pixel is stored as four bytes, the fourth a zero the next overwrites.
    blockRows.assign(rowBytes * (1 + sourceHeight) + 1, 0);
    // blockRows holds one black row, then one widened row per source row. The pieces point into
    // it, so it is sized first and must not be resized while they are in use. With top 1, factor
    // 2, two source rows and one row below, the pieces are rows 0, 1, 1, 2, 2, 0.
    blockPieces.clear();
    const auto row = [&](int index) {
        blockPieces.push_back({blockRows.data() + rowBytes * index, rowBytes});
    };
    for (int y = 0; y < blockPlace.top; ++y) row(0);
    for (int y = 0; y < sourceHeight; ++y)
        for (int repeat = 0; repeat < blockFactor; ++repeat) row(1 + y);
    for (int y = blockPlace.top + blockPlace.height; y < height; ++y) row(0);
}

bool RawSink::blocks(const BlockFrame& frame) {
    if (!started) start(frame.width, frame.height);
    if (frame.width != width || frame.height != height) return false; // fitted by frame()
    if (frame.factor != blockFactor || frame.source.width != sourceWidth ||
        frame.source.height != sourceHeight || frame.place.left != blockPlace.left ||
        frame.place.top != blockPlace.top)
        arrangeBlocks(frame);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Rows are filled top down: where a row reaches the right edge, its last zero byte falls on
    // the next row's first byte, which is written afterwards.
    for (int y = 0; y < sourceHeight; ++y) {
        const std::uint32_t* in = frame.source.pixels + static_cast<std::size_t>(y) * sourceWidth;
        unsigned char* out = blockRows.data() + rowBytes * (1 + y) + blockPlace.left * 3;
        for (int x = 0; x < sourceWidth; ++x) {
            // R, G, B and a zero (the high byte of 0x00RRGGBB) that the next pixel overwrites.
            const std::uint32_t rgb0 = __builtin_bswap32(in[x]) >> 8;
            // On a little-endian machine 0x00112233 swaps to 0x33221100 and shifts to 0x00332211,
            // stored as the bytes 11 22 33 00.
            for (int repeat = 0; repeat < blockFactor; ++repeat, out += 3)
                std::memcpy(out, &rgb0, 4);
        }
    }
    const int error = writeFully(toStdout ? STDOUT_FILENO : file->fd(), blockPieces.data(),
                                 blockPieces.size(), grace);
    if (error != 0) fail(error);
    return true;
}

void RawSink::finish() {
    if (toStdout) return;
    if (!file) throw RuntimeFailure(path + ": no frame was rendered; nothing was written");
    file->commit();
}

} // namespace vishost
