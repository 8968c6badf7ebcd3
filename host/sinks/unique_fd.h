// A file descriptor closed when its owner goes.
#pragma once

#include <unistd.h>
#include <utility>

namespace vishost {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Closes the descriptor; the result of close(), 0 when there was none.
    int reset(int next = -1) {
        const int result = fd >= 0 ? ::close(fd) : 0;
        fd = next;
        return result;
    }

  private:
    int fd = -1;
};

} // namespace vishost
