// Feeds arbitrary bytes to the spectrum-file reader, both from memory and through a file (an
// in-memory one, so the read loop runs without touching the disk). The input is either
// accepted whole, as frames of 1152 bytes in their order, or refused with a message naming
// its source.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "errors.h"
#include "spectrum_file.h"

namespace {

void checkFrames(const vishost::SpectrumFrames& frames, const std::uint8_t* data,
                 std::size_t size) {
    if (size == 0 || size % vishost::spectrumFrameBytes != 0) __builtin_trap();
    if (frames.count() != static_cast<std::int64_t>(size / vishost::spectrumFrameBytes))
        __builtin_trap();
    for (std::int64_t i = 0; i < frames.count(); ++i) {
        if (std::memcmp(frames.frame(i), data + i * vishost::spectrumFrameBytes,
                        vishost::spectrumFrameBytes) != 0)
            __builtin_trap();
    }
}

bool refused(std::size_t size) {
    return size == 0 || size % vishost::spectrumFrameBytes != 0;
}

// A memory-backed file holding the input, or -1.
int memoryFile(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("spectrum", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = "fuzz input";
    try {
        checkFrames(vishost::parseSpectrumFrames(std::span(data, size), source), data, size);
        if (refused(size)) __builtin_trap();
    } catch (const vishost::InputError& error) {
        if (!refused(size) || std::string(error.what()).rfind(source, 0) != 0) __builtin_trap();
    }

    int fd = memoryFile(data, size);
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        checkFrames(vishost::readSpectrumFile(path), data, size);
        if (refused(size)) __builtin_trap();
    } catch (const vishost::InputError& error) {
        if (!refused(size) || std::string(error.what()).rfind(path, 0) != 0) __builtin_trap();
    }
    ::close(fd);
    return 0;
}
