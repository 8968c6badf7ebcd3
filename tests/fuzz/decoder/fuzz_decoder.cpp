// Feeds arbitrary bytes to the audio decoder from memory. The input is either refused with one
// line naming it, or decoded at a usable rate into finite samples, read in blocks whose sizes
// the input picks; nothing else may happen (crash, leak, hang, runaway memory).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors.h"
#include "sources/audio_decoder.h"
#include "sources/sound_source.h"

namespace {

// Enough to pass every stage many times; a longer output says nothing more.
constexpr std::int64_t maxFrames = std::int64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = "fuzz input";
    // The first byte picks the block size, so that blocks split decoded frames anywhere.
    const std::size_t blockFrames = size ? 1 + data[0] % 97 * 53 : 1;
    try {
        vishost::AudioDecoder decoder;
        decoder.openMemory(std::span(data, size), name);
        if (decoder.sampleRate() < vishost::minPlayableRate ||
            decoder.sampleRate() > vishost::maxPlayableRate)
            __builtin_trap();
        std::vector<float> block(2 * blockFrames);
        std::int64_t frames = 0;
        while (frames < maxFrames) {
            const std::size_t got = decoder.read(block);
            if (got > blockFrames) __builtin_trap();
            if (got == 0) break;
            for (std::size_t i = 0; i < 2 * got; ++i)
                if (!std::isfinite(block[i])) __builtin_trap();
            frames += static_cast<std::int64_t>(got);
        }
        if (decoder.damage().find('\n') != std::string::npos) __builtin_trap();
    } catch (const vishost::InputError& error) {
        const std::string message = error.what();
        if (message.rfind(name + ": ", 0) != 0 || message.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
