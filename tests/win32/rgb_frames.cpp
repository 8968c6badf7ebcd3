/*
 * Loads raw RGB24 frame dumps, measures how two of them differ and writes single frames as PNG.
 * Two functions read into an RgbFrames, either a whole file or one frame, and the exact comparison
 * and the PNG writer take that type. The per-level comparison works from paths instead and holds
 * just one frame of each file in memory. Readers and the level comparison fill their result only
 * on success, so a failed call leaves the caller's object as it was.
 */
#include "rgb_frames.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files.h"

bool readRgbFrames(const std::string& path, int width, int height, RgbFrames& frames,
                   std::string& error) {
    if (!std::ifstream(path, std::ios::binary)) {
        error = "cannot open " + path;
        return false;
    }
    RgbFrames read;
    read.width = width;
    read.height = height;
    read.bytes = vis::test::readBytes(path);
    // The zero test has to come first, since it keeps the modulo from dividing by zero. An empty
    // file passes as zero frames.
    if (read.frameBytes() == 0 || read.bytes.size() % read.frameBytes() != 0) {
        error = path + " holds " + std::to_string(read.bytes.size()) +
                " bytes, not whole frames of " + std::to_string(width) + " x " +
                std::to_string(height);
        return false;
    }
    frames = std::move(read);
    return true;
}

// Compares only the frames both sides have: with 10 against 8, the last two are ignored and not
// reported as a difference. Unequal dimensions return the result untouched.
FrameDifference compareFrames(const RgbFrames& expected, const RgbFrames& actual) {
    FrameDifference difference;
    if (expected.width != actual.width || expected.height != actual.height) return difference;
    difference.framesCompared = std::min(expected.frameCount(), actual.frameCount());
    const size_t pixels = static_cast<size_t>(expected.width) * expected.height;
    for (size_t f = 0; f < difference.framesCompared; ++f) {
        const std::uint8_t* a = expected.frame(f);
        const std::uint8_t* b = actual.frame(f);
        // Identical frames are settled by one block compare; the pixel loop runs only for frames
        // that differ.
        if (std::memcmp(a, b, expected.frameBytes()) == 0) continue;
        ++difference.differingFrames;
        for (size_t p = 0; p < pixels; ++p) {
            if (std::memcmp(a + p * 3, b + p * 3, 3) == 0) continue;
            ++difference.differingPixels;
            // A negative firstFrame means nothing found yet, so only the earliest difference is
            // kept. At width 4, pixel 9 gives x=1, y=2.
            if (difference.firstFrame < 0) {
                difference.firstFrame = static_cast<long>(f);
                difference.firstX = static_cast<int>(p % expected.width);
                difference.firstY = static_cast<int>(p / expected.width);
            }
        }
    }
    return difference;
}

bool compareLevels(const std::string& expected, const std::string& actual, int width, int height,
                   LevelDifference& difference, std::string& error) {
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    std::ifstream a(expected, std::ios::binary);
    std::ifstream b(actual, std::ios::binary);
    if (!a || !b || frameBytes == 0) {
        error = "cannot open " + (!a ? expected : actual);
        return false;
    }
    std::vector<char> x(frameBytes), y(frameBytes);
    LevelDifference found;
    size_t worstCount = 0;
    for (;;) {
        a.read(x.data(), static_cast<std::streamsize>(frameBytes));
        b.read(y.data(), static_cast<std::streamsize>(frameBytes));
        const auto gotA = static_cast<size_t>(a.gcount());
        const auto gotB = static_cast<size_t>(b.gcount());
        if (gotA == 0 && gotB == 0) break;
        // Both files must end at the same frame boundary. With three frames against two, the third
        // pass gets a full frame and 0 bytes, and the message names frame 3, counted from one.
        if (gotA != frameBytes || gotB != frameBytes) {
            error = expected + " and " + actual +
                    " do not hold the same whole frames (they part at frame " +
                    std::to_string(found.framesCompared + 1) + ")";
            return false;
        }
        size_t beyond = 0;
        // A pixel's level is its largest channel difference: (10,20,30) against (11,20,33) gives
        // 3, which counts as off and as beyond one. The bytes go through uint8_t because plain
        // char may be signed.
        for (size_t p = 0; p < frameBytes; p += 3) {
            int level = 0;
            for (size_t c = 0; c < 3; ++c)
                level = std::max(level,
                                 std::abs(static_cast<int>(static_cast<std::uint8_t>(x[p + c])) -
                                          static_cast<int>(static_cast<std::uint8_t>(y[p + c]))));
            if (level > 0) ++found.pixelsOff;
            if (level > 1) ++beyond;
            found.largest = std::max(found.largest, level);
        }
        found.pixelsBeyondOne += beyond;
        // The strict comparison keeps the earliest frame on a tie. worstFrame counts from zero and
        // stays unset while no pixel is off by more than one level.
        if (beyond > worstCount) {
            worstCount = beyond;
            found.worstFrame = static_cast<long>(found.framesCompared);
        }
        found.pixelsCompared += frameBytes / 3;
        ++found.framesCompared;
    }
    difference = found;
    return true;
}

bool readRgbFrame(const std::string& path, int width, int height, size_t index, RgbFrames& frame) {
    RgbFrames read;
    read.width = width;
    read.height = height;
    read.bytes.resize(read.frameBytes());
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(index * read.frameBytes()));
    in.read(reinterpret_cast<char*>(read.bytes.data()),
            static_cast<std::streamsize>(read.frameBytes()));
    // Seeking past the end can succeed, so an index that is too large shows up here as a short
    // read.
    if (!in || static_cast<size_t>(in.gcount()) != read.frameBytes()) return false;
    frame = std::move(read);
    return true;
}

namespace {

// libpng reports errors by longjmp; nothing in here needs unwinding.
bool writeRows(png_structp png, png_infop info, FILE* file, const RgbFrames& frames, size_t index) {
    // A libpng error in the calls below lands here a second time with a nonzero value. Keep locals
    // free of destructors, as the jump would skip them; the caller releases png, info and file.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frames.width),
                 static_cast<png_uint_32>(frames.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::uint8_t* frame = frames.frame(index);
    for (int y = 0; y < frames.height; ++y)
        png_write_row(png, frame + static_cast<size_t>(y) * frames.width * 3);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool writeFramePng(const RgbFrames& frames, size_t index, const std::string& path) {
    if (index >= frames.frameCount()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A failed create call skips the writing but still reaches the cleanup, which accepts null
    // pointers.
    const bool written = info != nullptr && writeRows(png, info, file, frames, index);
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed even when writing failed, and a failed final
    // flush counts as failure. A partial file may remain.
    return std::fclose(file) == 0 && written;
}
