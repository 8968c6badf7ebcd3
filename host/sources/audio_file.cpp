/*
 * Loads a whole sound file into memory as stereo floats, and writes such floats out as a 32-bit
 * float WAV. Loading takes one of two routes: it reserves the final vector from the decoder's
 * length hint or, without a hint or the memory for it, gathers mapped pieces and joins them once
 * the total is known. Damage is reported after the last read, because reading is what uncovers it.
 * Writing checks rate and length before it opens the path, so a refused request leaves an existing
 * file untouched.
 */
#include "audio_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <sys/mman.h>

#include "audio_decoder.h"
#include "errors.h"

namespace vishost {

namespace {

// Decoded sound before its length is known: 4 MiB pieces mapped from the system, each given
// back as soon as it has been moved into the final vector. Memory then peaks at the sound's
// size plus one piece, where a doubling vector would hold two copies.
class MappedChunk {
  public:
    // The count must stay even: a lone float left at the end of a piece is room for no frame, so
    // read() would return 0 and loading would take that for the end of the sound.
    static constexpr std::size_t floats = std::size_t{1} << 20;

    MappedChunk()
        : start(static_cast<float*>(mmap(nullptr, floats * sizeof(float), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        if (start == MAP_FAILED) throw std::bad_alloc();
    }
    ~MappedChunk() { munmap(start, floats * sizeof(float)); }
    MappedChunk(const MappedChunk&) = delete;
    MappedChunk& operator=(const MappedChunk&) = delete;

    std::span<float> room() { return {start + used, floats - used}; }
    std::span<const float> filled() const { return {start, used}; }
    // Counts floats, not frames, so a read of n frames is recorded as 2 * n.
    void fill(std::size_t count) { used += count; }

  private:
    float* start;
    std::size_t used = 0;
};

// Decodes straight into `samples`, reserved for the stated length: one allocation and no copy
// when the length is right, growing as a vector does when it is not. False, with nothing
// decoded, when the reservation is refused.
bool decodeIntoReserved(AudioDecoder& decoder, std::int64_t frames, std::vector<float>& samples) {
    // Only the reservation is guarded. Nothing has been read at this point, so after false the
    // caller can take the other route with the same decoder and lose no sound. The extra 8192
    // floats are one block, which lets a stated length fall slightly short without a reallocation.
    try {
        samples.reserve(static_cast<std::size_t>(frames) * 2 + 2 * 4096);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    std::vector<float> block(2 * 4096);
    while (const std::size_t got = decoder.read(block))
        samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
    return true;
}

void warnOfDamage(const AudioDecoder& decoder, const std::string& path) {
    if (!decoder.damage().empty())
        std::fprintf(stderr, "vishost: warning: %s: %s; playing what decodes\n", path.c_str(),
                     decoder.damage().c_str());
}

} // namespace

StereoAudio loadAudioFile(const std::string& path) {
    AudioDecoder decoder;
    decoder.open(path);
    StereoAudio audio;
    // Already settled here, because open() decodes up to the first sound.
    audio.sampleRate = decoder.sampleRate();
    if (const std::int64_t hint = decoder.lengthHint();
        hint > 0 && decodeIntoReserved(decoder, hint, audio.samples)) {
        warnOfDamage(decoder, path);
        return audio;
    }
    std::vector<std::unique_ptr<MappedChunk>> chunks;
    std::size_t total = 0;
    for (;;) {
        if (chunks.empty() || chunks.back()->room().empty())
            chunks.push_back(std::make_unique<MappedChunk>());
        const std::size_t got = decoder.read(chunks.back()->room());
        if (got == 0) break;
        chunks.back()->fill(2 * got);
        total += 2 * got;
    }
    // The exact total keeps the inserts below from reallocating, which would bring back a second
    // full copy.
    audio.samples.reserve(total);
    for (std::unique_ptr<MappedChunk>& chunk : chunks) {
        audio.samples.insert(audio.samples.end(), chunk->filled().begin(), chunk->filled().end());
        chunk.reset();
    }
    warnOfDamage(decoder, path);
    return audio;
}

namespace {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie");

constexpr std::uint32_t bytesPerFrame = 2 * sizeof(float);
// RIFF header, an 18-byte format chunk (IEEE float), a fact chunk, the data chunk's header.
constexpr std::uint32_t headerBytes = 12 + 26 + 12 + 8;

// Writes the lowest byte first, as WAV wants: 0x0102 in 2 bytes becomes 02 01. `at` is a
// reference, so successive calls lay the fields end to end.
void putWord(unsigned char*& at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
}

void putTag(unsigned char*& at, const char* tag) {
    std::memcpy(at, tag, 4);
    at += 4;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class WavOutput {
  public:
    explicit WavOutput(const std::string& path) : path(path), file(std::fopen(path.c_str(), "wb")) {
        if (!file) fail();
    }
    void write(const void* data, std::size_t bytes) {
        if (bytes && std::fwrite(data, 1, bytes, file.get()) != bytes) fail();
    }
    // Has to be called for a late write error to be noticed, since the deleter drops the result of
    // fclose. The flush's errno is kept because fclose may overwrite it, and release() gives up
    // ownership first so that the file is not closed twice when fail() throws.
    void close() {
        const bool flushed = std::fflush(file.get()) == 0;
        const int error = errno;
        if (std::fclose(file.release()) != 0 || !flushed) {
            if (!flushed) errno = error;
            fail();
        }
    }

  private:
    [[noreturn]] void fail() const { throw RuntimeFailure(path + ": " + std::strerror(errno)); }

    std::string path;
    std::unique_ptr<std::FILE, FileCloser> file;
};

} // namespace

void writeWavFile(const std::string& path, const StereoAudio& audio, std::int64_t frames) {
    frames = std::max<std::int64_t>(frames, 0);
    // The header's bytes per second are rate * 8 in 32 bits, so 536870911 Hz is the highest rate
    // that does not overflow.
    if (audio.sampleRate <= 0 || static_cast<std::uint32_t>(audio.sampleRate) > 0xFFFFFFFFu / 8)
        throw RuntimeFailure(path + ": cannot write a WAV at " + std::to_string(audio.sampleRate) +
                             " Hz");
    // The RIFF size field counts everything after its first 8 bytes in 32 bits.
    const std::int64_t maxFrames = (0xFFFFFFFFll - (headerBytes - 8)) / bytesPerFrame;
    // With 58 header bytes, (4294967295 - 50) / 8 allows 536870905 frames, which also keeps the
    // narrowing of the data size below lossless.
    if (frames > maxFrames)
        throw RuntimeFailure(path + ": " + std::to_string(frames) +
                             " frames of sound are too long for a WAV file (4 GiB at most)");
    const auto dataBytes = static_cast<std::uint32_t>(frames * bytesPerFrame);
    const auto rate = static_cast<std::uint32_t>(audio.sampleRate);

    std::array<unsigned char, headerBytes> header{};
    unsigned char* at = header.data();
    putTag(at, "RIFF");
    putWord(at, headerBytes - 8 + dataBytes, 4);
    putTag(at, "WAVE");
    putTag(at, "fmt ");
    putWord(at, 18, 4);
    putWord(at, 3, 2); // WAVE_FORMAT_IEEE_FLOAT
    putWord(at, 2, 2);
    putWord(at, rate, 4);
    putWord(at, rate * bytesPerFrame, 4);
    putWord(at, bytesPerFrame, 2);
    putWord(at, 32, 2);
    putWord(at, 0, 2); // no extension
    putTag(at, "fact");
    putWord(at, 4, 4);
    putWord(at, static_cast<std::uint32_t>(frames), 4);
    putTag(at, "data");
    putWord(at, dataBytes, 4);

    WavOutput out(path);
    out.write(header.data(), header.size());
    // The header already promises `frames`, so longer audio is cut and shorter audio is padded
    // with silence. Asked for 10000 frames of a 5000-frame sound, the loop adds 4096 and then 904
    // silent ones.
    const std::int64_t present = std::min(frames, audio.frames());
    out.write(audio.samples.data(), static_cast<std::size_t>(present) * bytesPerFrame);
    static const std::array<float, 8192> silence{};
    for (std::int64_t left = frames - present; left > 0;) {
        const std::int64_t chunk = std::min<std::int64_t>(left, silence.size() / 2);
        out.write(silence.data(), static_cast<std::size_t>(chunk) * bytesPerFrame);
        left -= chunk;
    }
    out.close();
}

} // namespace vishost
