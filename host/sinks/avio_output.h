// The bytes a muxer writes, through an AVIOContext over a descriptor we opened: libavformat is
// never given a name, so nothing of an output's name is read as a protocol or an option. A
// muxer that reads back what it wrote (MP4 moving its index to the front) opens the same
// descriptor again through openAgain; nothing else can be opened.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace vishost {

class AvioOutput {
  public:
    // `fd` stays the caller's; it must be open for reading and writing, and seekable.
    explicit AvioOutput(int fd);
    ~AvioOutput();
    AvioOutput(const AvioOutput&) = delete;
    AvioOutput& operator=(const AvioOutput&) = delete;

    AVIOContext* context() const { return io; }
    // The errno of the first write that failed, or 0.
    int writeError() const;
    // Hooks the format context's io_open and io_close2 to this output.
    void serve(AVFormatContext& format);

  private:
    struct Cursor;
    static AVIOContext* contextOver(Cursor& cursor, bool writable);
    static int openAgain(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options);
    static int closeAgain(AVFormatContext* format, AVIOContext* pb);

    int fd;
    Cursor* cursor;
    AVIOContext* io = nullptr;
};

} // namespace vishost
