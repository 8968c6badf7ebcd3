/*
 * Installs one process-wide FFmpeg log callback that writes to whichever string the current
 * thread's innermost LogScope points at. quietFfmpegLog must have run for a scope to catch
 * anything, and errors logged on a thread without a scope are dropped.
 */
#include "ffmpeg_log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vishost {

namespace {

thread_local std::string* logSink = nullptr;

void keepFirstError(void* context, int level, const char* format, va_list args) {
    // Smaller levels are graver. The test is needed here because av_log_set_level only filters
    // FFmpeg's default callback.
    if (level > AV_LOG_ERROR || !logSink || !logSink->empty()) return;
    char text[240];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    // Line breaks become spaces to keep one line; negative chars, bytes of UTF-8 text, stay.
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c >= 0 && c < ' '; }, ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    // A blank message leaves the sink empty, so the next error can still fill it.
    if (message.empty()) return;
    const AVClass* kind = context ? *static_cast<const AVClass**>(context) : nullptr;
    if (kind && kind->item_name) {
        // "mov,mp4,m4a,3gp,3g2,mj2" and the like: the first name is enough.
        const std::string source = kind->item_name(context);
        message = source.substr(0, source.find(',')) + ": " + message;
    }
    *logSink = message;
}

} // namespace

void quietFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(keepFirstError);
    });
}

LogScope::LogScope(std::string& sink) : previous(logSink) {
    logSink = &sink;
}

LogScope::~LogScope() {
    // Scopes nest: the outer string collects again, provided they end in reverse order.
    logSink = previous;
}

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace vishost
