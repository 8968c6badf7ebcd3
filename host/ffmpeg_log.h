// FFmpeg's log never reaches the terminal: the host says what matters in one line of its own.
// While a LogScope is alive on a thread, the first error FFmpeg logs there is kept in its string.
#pragma once

#include <string>

namespace vishost {

// Routes FFmpeg's log to the scopes below, errors only. Safe to call more than once.
void quietFfmpegLog();

class LogScope {
  public:
    explicit LogScope(std::string& sink);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

  private:
    std::string* previous;
};

// FFmpeg's words for an error code ("Invalid argument").
std::string ffmpegErrorText(int code);

} // namespace vishost
