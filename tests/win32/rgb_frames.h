// Raw RGB24 frame files (top-down rows, frames one after another), compared and written out
// as PNGs when they differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbFrames {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    size_t frameBytes() const { return static_cast<size_t>(width) * height * 3; }
    size_t frameCount() const { return frameBytes() == 0 ? 0 : bytes.size() / frameBytes(); }
    const std::uint8_t* frame(size_t index) const { return bytes.data() + index * frameBytes(); }
};

// Reads a whole frame file; the error text is set (and false returned) when it cannot be read
// or does not hold a whole number of frames.
bool readRgbFrames(const std::string& path, int width, int height, RgbFrames& frames,
                   std::string& error);

struct FrameDifference {
    size_t framesCompared = 0;
    size_t differingFrames = 0;
    size_t differingPixels = 0;
    long firstFrame = -1; // the first frame that differs, -1 when none does
    int firstX = 0, firstY = 0;
};

// Compares frame by frame, over the frames both hold.
FrameDifference compareFrames(const RgbFrames& expected, const RgbFrames& actual);

struct LevelDifference {
    size_t framesCompared = 0;
    size_t pixelsCompared = 0;
    size_t pixelsOff = 0;       // pixels with a channel one level off or more
    size_t pixelsBeyondOne = 0; // pixels with a channel more than one level off
    int largest = 0;            // the largest difference of a channel, in levels
    long worstFrame = -1;       // the frame with the most pixels beyond one level, -1: none
};

// Compares two frame files level by level, one frame of each in memory at a time; the error is
// set (and false returned) when either cannot be read or they do not hold the same number of
// whole frames.
bool compareLevels(const std::string& expected, const std::string& actual, int width, int height,
                   LevelDifference& difference, std::string& error);

// One frame of a frame file, as a one-frame RgbFrames; false when there is no such frame.
bool readRgbFrame(const std::string& path, int width, int height, size_t index, RgbFrames& frame);

// Writes one frame as an 8-bit RGB PNG; false when the file cannot be written.
bool writeFramePng(const RgbFrames& frames, size_t index, const std::string& path);
