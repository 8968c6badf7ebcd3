#include "avio_output.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vishost {

namespace {

constexpr int bufferBytes = 1 << 16;

} // namespace

// Where one context reads and writes: each has its own offset into the shared descriptor.
struct AvioOutput::Cursor {
    int fd = -1;
    std::int64_t offset = 0;
    int error = 0;
};

AVIOContext* AvioOutput::contextOver(Cursor& cursor, bool writable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferBytes));
    if (!buffer) return nullptr;
    const auto write = [](void* opaque, std::uint8_t* bytes, int size) -> int {
        auto& c = *static_cast<Cursor*>(opaque);
        for (int done = 0; done < size;) {
            const ssize_t wrote =
                pwrite(c.fd, bytes + done, static_cast<std::size_t>(size - done), c.offset);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                if (c.error == 0) c.error = wrote < 0 ? errno : ENOSPC;
                return AVERROR(c.error);
            }
            done += static_cast<int>(wrote);
            c.offset += wrote;
        }
        return size;
    };
    const auto read = [](void* opaque, std::uint8_t* bytes, int size) -> int {
        auto& c = *static_cast<Cursor*>(opaque);
        for (;;) {
            const ssize_t got = pread(c.fd, bytes, static_cast<std::size_t>(size), c.offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return AVERROR(errno);
            if (got == 0) return AVERROR_EOF;
            c.offset += got;
            return static_cast<int>(got);
        }
    };
    const auto seek = [](void* opaque, std::int64_t offset, int whence) -> std::int64_t {
        auto& c = *static_cast<Cursor*>(opaque);
        struct stat info {};
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return fstat(c.fd, &info) == 0 ? info.st_size : AVERROR(errno);
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += c.offset;
            break;
        case SEEK_END:
            if (fstat(c.fd, &info) != 0) return AVERROR(errno);
            offset += info.st_size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        c.offset = offset;
        return offset;
    };
    AVIOContext* context =
        avio_alloc_context(buffer, bufferBytes, writable ? 1 : 0, &cursor,
                           writable ? nullptr : +read, writable ? +write : nullptr, +seek);
    if (!context) av_free(buffer);
    return context;
}

AvioOutput::AvioOutput(int descriptor) : fd(descriptor), cursor(new Cursor{descriptor, 0, 0}) {
    io = contextOver(*cursor, true);
    if (!io) {
        delete cursor;
        throw std::bad_alloc();
    }
}

AvioOutput::~AvioOutput() {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    delete cursor;
}

int AvioOutput::writeError() const {
    return cursor->error;
}

void AvioOutput::serve(AVFormatContext& format) {
    format.opaque = this;
    format.io_open = openAgain;
    format.io_close2 = closeAgain;
}

int AvioOutput::openAgain(AVFormatContext* format, AVIOContext** pb, const char*, int flags,
                          AVDictionary**) {
    // Only to read back what this output wrote; a muxer asking for another file gets none.
    auto* self = static_cast<AvioOutput*>(format->opaque);
    if (!self || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    auto* again = new (std::nothrow) Cursor{self->fd, 0, 0};
    if (!again) return AVERROR(ENOMEM);
    *pb = contextOver(*again, false);
    if (!*pb) {
        delete again;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int AvioOutput::closeAgain(AVFormatContext*, AVIOContext* pb) {
    if (!pb) return 0;
    delete static_cast<Cursor*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

} // namespace vishost
