// Where FFmpeg reads its bytes from: a descriptor we opened ourselves (a file, a FIFO, a pipe
// on standard input) or a buffer in memory, behind a custom AVIOContext. FFmpeg never opens a
// path itself, so names are never taken for protocols ("http:", "concat:") and a demuxer cannot
// open other files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "read_wakeup.h"

struct AVIOContext;

namespace vishost {

// How messages name an audio path: "-" is "standard input".
std::string audioName(const std::string& path);

class AvioInput {
  public:
    // Opens `path` for reading ("-": standard input). Throws InputError "PATH: reason" when it
    // is missing, a folder, an empty file or cannot be read.
    static std::unique_ptr<AvioInput> openFile(const std::string& path);
    // Reads `bytes`, which must outlive the input.
    static std::unique_ptr<AvioInput> openMemory(std::span<const std::uint8_t> bytes);

    virtual ~AvioInput();
    AvioInput(const AvioInput&) = delete;
    AvioInput& operator=(const AvioInput&) = delete;

    AVIOContext* context() const { return avio; }
    // True once a read gave up because a stop (SIGINT, SIGTERM) or interrupt() came.
    bool stopped() const { return stoppedByRequest; }
    // Ends a read that waits for a pipe's data, and every later one, from any thread.
    void interrupt() { wakeup.wake(); }
    // Copies up to `size` bytes from the start of a file or buffer without moving the reading
    // position; 0 for pipes, which cannot go back.
    virtual std::size_t peekStart(std::uint8_t* buffer, std::size_t size) = 0;
    // The errno of the last failed read, or 0.
    int readError() const { return lastReadError; }

  protected:
    AvioInput() = default;
    // Creates the context; `seekable` inputs get the seek callback.
    void attach(bool seekable);

    // Up to `size` bytes into `buffer`: the count, 0 at the end, or a negative AVERROR.
    virtual int readSome(std::uint8_t* buffer, int size) = 0;
    // As lseek, and the total size for AVSEEK_SIZE; a negative AVERROR when it cannot.
    virtual std::int64_t seekTo(std::int64_t offset, int whence) = 0;

    bool stoppedByRequest = false;
    int lastReadError = 0;
    ReadWakeup wakeup;

  private:
    static int readCallback(void* self, std::uint8_t* buffer, int size);
    static std::int64_t seekCallback(void* self, std::int64_t offset, int whence);

    AVIOContext* avio = nullptr;
};

} // namespace vishost
