// A descriptor that turns readable, and stays so, once wake() is called from any thread: a
// source adds it to the poll() its read waits in, so that the stage that owns the source can
// end a read that waits for data that may never come (a silent FIFO writer, a frozen server).
#pragma once

#include <atomic>

namespace vishost {

class ReadWakeup {
  public:
    ReadWakeup();
    ~ReadWakeup();
    ReadWakeup(const ReadWakeup&) = delete;
    ReadWakeup& operator=(const ReadWakeup&) = delete;

    // Safe from any thread, and more than once.
    void wake();
    bool woken() const { return wokenFlag.load(); }
    // Readable once woken; -1 when the system gave no descriptor (woken() still tells).
    int descriptor() const { return fd; }

  private:
    int fd = -1;
    std::atomic<bool> wokenFlag{false};
};

} // namespace vishost
