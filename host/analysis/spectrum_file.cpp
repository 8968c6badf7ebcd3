/*
 * Serves 1152-byte frames either by position from a regular file or in order from a stream. The
 * constructor settles which: it sets count for a regular file, and read() then works out an offset
 * and uses pread; with count empty, the work goes through takeStream(), the one place that polls,
 * reads and advances the stream's state. read() calls it without a time limit, frameReady() with
 * one, and a frame either of them takes stays in lastFrame for the next read(). Only the newest
 * whole frame is kept, so a stream cannot be stepped back.
 */
#include "spectrum_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace vishost {

namespace {

std::string notWholeFrames(const std::string& name, std::int64_t bytes) {
    return name + ": " + std::to_string(bytes) +
           " bytes is not a whole number of 1152-byte spectrum frames (" +
           std::to_string(bytes % static_cast<std::int64_t>(spectrumFrameBytes)) +
           " bytes left over)";
}

std::string emptyInput(const std::string& name) {
    return name + ": no spectrum frames (the input is empty)";
}

} // namespace

SpectrumReader::SpectrumReader(const std::string& path, int stopDescriptor)
    : sourceName(path == "-" ? "standard input" : path), stopFd(stopDescriptor) {
    if (path == "-") {
        input.fd = STDIN_FILENO;
    } else {
        // Non-blocking, so that opening a FIFO does not wait for its writer: poll() does.
        input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // Descriptor's own destructor does the closing, so a throw further down the constructor
        // still closes the file, although ~SpectrumReader does not run then. After a failed open,
        // fd is negative and nothing is closed.
        input.owned = true;
        if (input.fd < 0) throw InputError(sourceName + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(input.fd, &info) != 0) throw InputError(sourceName + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) {
        throw InputError(sourceName + ": is a folder, not a spectrum file");
    } else if (S_ISREG(info.st_mode)) {
        // Standard input may be a file read from part-way (a shell's redirection after a head).
        const off_t start = path == "-" ? ::lseek(input.fd, 0, SEEK_CUR) : 0;
        // A failed lseek gives -1 and counts as offset 0. With 3456 bytes and an offset of 1152,
        // 2304 bytes remain: count is 2, and frame 0 lies at byte 1152.
        fileStart = start > 0 ? start : 0;
        const std::int64_t bytes = info.st_size - fileStart;
        if (bytes <= 0) throw InputError(emptyInput(sourceName));
        if (bytes % static_cast<std::int64_t>(spectrumFrameBytes) != 0)
            throw InputError(notWholeFrames(sourceName, bytes));
        count = bytes / static_cast<std::int64_t>(spectrumFrameBytes);
    } else if (!readNextStreamFrame() && !stopSeen) {
        // Reached only when the stream ended before its first byte. A stop leaves a reader without
        // frames, and an end inside a frame has thrown already.
        throw InputError(emptyInput(sourceName));
    }
}

SpectrumReader::Descriptor::~Descriptor() {
    if (owned && fd >= 0) ::close(fd);
}

bool SpectrumReader::read(std::int64_t index, std::uint8_t* out) {
    if (index < 0) return false;
    if (count) {
        if (index >= *count) return false;
        std::size_t done = 0;
        const off_t offset = fileStart + index * static_cast<std::int64_t>(spectrumFrameBytes);
        // pread may give fewer bytes than asked, so the loop goes on from `done` until the frame
        // is whole.
        while (done < spectrumFrameBytes) {
            const ssize_t got = ::pread(input.fd, out + done, spectrumFrameBytes - done,
                                        offset + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw InputError(sourceName + ": " + std::strerror(errno));
            if (got == 0) throw InputError(sourceName + ": the file shrank while it was read");
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // The first frame was taken when the stream was opened.
    while (streamFrames <= index)
        if (!readNextStreamFrame()) return false;
    // After the constructor streamFrames is 1, so read(0) copies at once, while read(3) first
    // takes three more frames. An index already reached is answered even after the end or a stop.
    std::memcpy(out, lastFrame, spectrumFrameBytes);
    return true;
}

bool SpectrumReader::frameReady(std::int64_t index, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!count && index >= streamFrames && !streamEnded && !stopSeen) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // `waiting` also covers a frame that came in part; its bytes stay in partFrame for the
        // next call.
        if (left.count() <= 0 || takeStream(static_cast<int>(left.count())) == StreamStep::waiting)
            return false;
    }
    return true;
}

// Reads the stream's next frame into lastFrame; false at its end or at a stop.
bool SpectrumReader::readNextStreamFrame() {
    for (;;) {
        const StreamStep step = takeStream(-1);
        if (step != StreamStep::waiting) return step == StreamStep::frame;
    }
}

SpectrumReader::StreamStep SpectrumReader::takeStream(int timeoutMs) {
    if (streamEnded || stopSeen) return StreamStep::ended;
    pollfd watched[2] = {{input.fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(watched, stopFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno != EINTR) throw InputError(sourceName + ": " + std::strerror(errno));
    // Looked at before the input, so that a stream with data always ready cannot hold off a stop.
    if (stopFd >= 0 && (watched[1].revents & POLLIN)) {
        stopSeen = true;
        return StreamStep::ended;
    }
    // Any event counts, not just POLLIN: a hang-up may come alone, and the read below then returns
    // 0 and shows the end.
    if (ready <= 0 || watched[0].revents == 0) return StreamStep::waiting;
    // Asks only for what the current frame lacks, so a read never runs into the next frame.
    const ssize_t got = ::read(input.fd, partFrame + partBytes, spectrumFrameBytes - partBytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return StreamStep::waiting;
    if (got < 0) throw InputError(sourceName + ": " + std::strerror(errno));
    if (got == 0) {
        // Set before the throw below, so that later calls report the end instead of reading again.
        streamEnded = true;
        if (partBytes == 0) return StreamStep::ended;
        // The total is rebuilt from what came: 2 whole frames and 100 bytes make 2404 bytes, 100
        // left over.
        throw InputError(notWholeFrames(
            sourceName, streamFrames * static_cast<std::int64_t>(spectrumFrameBytes) +
                            static_cast<std::int64_t>(partBytes)));
    }
    partBytes += static_cast<std::size_t>(got);
    if (partBytes < spectrumFrameBytes) return StreamStep::waiting;
    // lastFrame changes only once a frame is whole, so read() never copies half of one.
    std::memcpy(lastFrame, partFrame, spectrumFrameBytes);
    partBytes = 0;
    ++streamFrames;
    return StreamStep::frame;
}

} // namespace vishost
