// Raw spectrum frames as the player hands them over: 1152 bytes each, the 576 values of
// channel 0 followed by the 576 of channel 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vishost {

constexpr std::size_t spectrumFrameBytes = 1152;

struct SpectrumFrames {
    std::vector<std::uint8_t> bytes; // a whole number of frames

    std::int64_t count() const {
        return static_cast<std::int64_t>(bytes.size() / spectrumFrameBytes);
    }
    const std::uint8_t* frame(std::int64_t index) const {
        return bytes.data() + static_cast<std::size_t>(index) * spectrumFrameBytes;
    }
};

// Checks and copies raw frames. Throws InputError, naming `source`, when there are none or
// the size is not a multiple of 1152 bytes.
SpectrumFrames parseSpectrumFrames(std::span<const std::uint8_t> data, const std::string& source);

// Reads a spectrum file, or standard input for "-", then parses it.
SpectrumFrames readSpectrumFile(const std::string& path);

} // namespace vishost
