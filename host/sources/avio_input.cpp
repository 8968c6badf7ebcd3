/*
 * Feeds FFmpeg bytes through an AVIOContext whose callbacks land in readSome() and seekTo() of the
 * input that owns it. FileInput serves a descriptor and MemoryInput a span; both call attach() in
 * their constructor, which makes the context and hands it `this`. openFile() turns away bad paths
 * before any context exists. For pipes, waitForData() polls the stop and wakeup descriptors beside
 * the data, so a read waiting on a silent writer can still end.
 */
#include "avio_input.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "stop_signal.h"

namespace vishost {

namespace {

constexpr int bufferSize = 64 * 1024;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw InputError(path + ": " + reason);
}

// A descriptor opened on the user's path; pipes and FIFOs are read as they come.
class FileInput final : public AvioInput {
  public:
    FileInput(int fd, bool regular) : fd(fd), regular(regular) { attach(regular); }
    ~FileInput() override { ::close(fd); }

  private:
    int readSome(std::uint8_t* buffer, int size) override {
        // Regular files never reach waitForData(), so interrupt() has to be noticed here for them.
        if (wakeup.woken()) return stopNow();
        for (;;) {
            if (!regular && !waitForData()) return AVERROR_EXIT;
            const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
            if (got > 0) return static_cast<int>(got);
            if (got == 0) return AVERROR_EOF;
            if (errno != EINTR) {
                // Kept beside the returned AVERROR so that readError() can give the system's own
                // reason later.
                lastReadError = errno;
                return AVERROR(errno);
            }
            if (stopRequested()) return stopNow();
        }
    }

    std::size_t peekStart(std::uint8_t* buffer, std::size_t size) override {
        if (!regular) return 0;
        // pread() leaves the descriptor's offset alone, so a peek does not disturb the reads that
        // follow.
        const ssize_t got = pread(fd, buffer, size, 0);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    std::int64_t seekTo(std::int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) {
            struct stat info {};
            return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
        }
        const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
        return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
    }

    // Waits until the pipe has data or its writer is gone; false when a stop or interrupt()
    // came first.
    bool waitForData() {
        // Descriptors of -1 are left out by poll().
        pollfd watched[3] = {
            {fd, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}, {wakeup.descriptor(), POLLIN, 0}};
        for (;;) {
            // AVERROR_EXIT is not 0, so stopNow() == 0 is false: the call records the stop and
            // gives the result in one step.
            if (stopRequested() || wakeup.woken()) return stopNow() == 0;
            const int ready = poll(watched, 3, -1);
            if (ready < 0 && errno != EINTR) return true; // let read() report it
            // Tested before the data, so a stop wins when both are ready in the same poll().
            if ((watched[1].revents | watched[2].revents) & POLLIN) return stopNow() == 0;
            // Any event counts, not just POLLIN: a writer that left may show only as POLLHUP, and
            // read() then reports the end.
            if (ready > 0 && watched[0].revents) return true;
        }
    }

    int stopNow() {
        stoppedByRequest = true;
        return AVERROR_EXIT;
    }

    int fd;
    bool regular;
};

class MemoryInput final : public AvioInput {
  public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes(bytes) { attach(true); }

  private:
    int readSome(std::uint8_t* buffer, int size) override {
        const std::size_t left = bytes.size() - position;
        if (left == 0) return AVERROR_EOF;
        const std::size_t count = std::min(left, static_cast<std::size_t>(size));
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return static_cast<int>(count);
    }

    std::size_t peekStart(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, bytes.size());
        if (count) std::memcpy(buffer, bytes.data(), count);
        return count;
    }

    std::int64_t seekTo(std::int64_t offset, int whence) override {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (whence == AVSEEK_SIZE) return size;
        std::int64_t base = 0;
        if (whence == SEEK_CUR)
            base = static_cast<std::int64_t>(position);
        else if (whence == SEEK_END)
            base = size;
        else if (whence != SEEK_SET)
            return AVERROR(EINVAL);
        // Checked so that a hostile offset cannot overflow; positions past the end read as EOF.
        if (offset < -base || offset > size - base) return AVERROR(EINVAL);
        // The check above keeps the new position between 0 and size, so the subtraction in
        // readSome() cannot wrap. With 100 bytes and position 40, SEEK_CUR takes offsets from -40
        // to 60; 60 lands on the end, where the next read gives AVERROR_EOF.
        position = static_cast<std::size_t>(base + offset);
        return base + offset;
    }

    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

} // namespace

std::string audioName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

std::unique_ptr<AvioInput> AvioInput::openFile(const std::string& path) {
    struct stat info {};
    int fd = -1;
    const std::string name = audioName(path);
    if (path == "-") {
        // Standard input, as it is: a pipe, a terminal or a file given with <.
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) refuse(name, "is closed");
    } else {
        // Looked at before opening, so a folder gets its own message.
        if (stat(path.c_str(), &info) != 0) refuse(name, std::strerror(errno));
        if (S_ISDIR(info.st_mode)) refuse(name, "is a folder, not an audio file");
        // Blocks on a FIFO until its writer opens it, as any reader of a FIFO does.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR && !stopRequested());
        if (fd < 0) refuse(name, std::strerror(errno));
    }
    // What was opened decides, not what the path named a moment earlier.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        refuse(name, "is a folder, not an audio file");
    }
    // Standard input redirected from a file counts as regular too, and so can seek and peek. Only
    // regular files are tested for size 0, since a pipe has no length to state.
    const bool regular = S_ISREG(info.st_mode);
    if (regular && info.st_size == 0) {
        ::close(fd);
        refuse(name, "the file is empty");
    }
    try {
        // If attach() throws, the FileInput was never complete and its destructor does not run, so
        // the descriptor is closed in the handler and not twice.
        return std::make_unique<FileInput>(fd, regular);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::unique_ptr<AvioInput> AvioInput::openMemory(std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemoryInput>(bytes);
}

AvioInput::~AvioInput() {
    if (!avio) return;
    // The buffer goes first and through the context, because avio_context_free() does not free it
    // and FFmpeg may have replaced the one attach() allocated.
    av_freep(&avio->buffer);
    avio_context_free(&avio);
}

void AvioInput::attach(bool seekable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (buffer)
        avio = avio_alloc_context(buffer, bufferSize, 0, this, readCallback, nullptr,
                                  seekable ? seekCallback : nullptr);
    // Reached when either allocation failed; av_free() accepts the null buffer of the first case.
    if (!avio) {
        av_free(buffer);
        throw std::bad_alloc();
    }
}

int AvioInput::readCallback(void* self, std::uint8_t* buffer, int size) {
    return static_cast<AvioInput*>(self)->readSome(buffer, size);
}

std::int64_t AvioInput::seekCallback(void* self, std::int64_t offset, int whence) {
    // AVSEEK_FORCE is a flag mixed into whence. Without it the seekTo() methods can compare whence
    // for equality and lseek() gets a plain value.
    return static_cast<AvioInput*>(self)->seekTo(offset, whence & ~AVSEEK_FORCE);
}

} // namespace vishost
