// Feeds arbitrary bytes to the spectrum reader, both as a file (an in-memory one, so that no
// disk is touched) and as a stream through a pipe. The input is either read whole, as frames
// of 1152 bytes in their order, or refused with a message naming its source.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/spectrum_file.h"
#include "errors.h"

namespace {

constexpr std::size_t frameBytes = spectrumFrameBytes;

bool refused(std::size_t size) {
    return size == 0 || size % frameBytes != 0;
}

// Reads every frame, then one past the end, and compares them with the input.
void checkFrames(vishost::SpectrumReader& reader, const std::uint8_t* data, std::size_t size) {
    const auto frames = static_cast<std::int64_t>(size / frameBytes);
    if (reader.frameCount() && *reader.frameCount() != frames) __builtin_trap();
    std::uint8_t frame[frameBytes];
    for (std::int64_t i = 0; i < frames; ++i) {
        if (!reader.read(i, frame)) __builtin_trap();
        if (std::memcmp(frame, data + i * frameBytes, frameBytes) != 0) __builtin_trap();
    }
    if (reader.read(frames, frame)) __builtin_trap();
}

// Opens `path` as the reader does and checks the outcome: whole frames or a refusal naming it.
void readThrough(const std::string& path, const std::uint8_t* data, std::size_t size) {
    try {
        vishost::SpectrumReader reader(path);
        checkFrames(reader, data, size);
        if (refused(size)) __builtin_trap();
    } catch (const vishost::InputError& error) {
        if (!refused(size) || std::string(error.what()).rfind(path, 0) != 0) __builtin_trap();
    }
}

// Writes all of `data` to `fd`; false when it could not.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = memfd_create("spectrum", MFD_CLOEXEC);
    if (file >= 0 && writeAll(file, data, size))
        readThrough("/proc/self/fd/" + std::to_string(file), data, size);
    if (file >= 0) ::close(file);

    // A pipe holds the whole input when it is small enough: written and closed before reading.
    int pipeEnds[2];
    if (size <= 65536 && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        fcntl(pipeEnds[1], F_SETPIPE_SZ, 65536);
        if (writeAll(pipeEnds[1], data, size)) {
            ::close(pipeEnds[1]);
            pipeEnds[1] = -1;
            readThrough("/proc/self/fd/" + std::to_string(pipeEnds[0]), data, size);
        }
        ::close(pipeEnds[0]);
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    }
    return 0;
}
