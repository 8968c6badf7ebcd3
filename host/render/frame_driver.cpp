/*
 * Runs the frame loop and reports its progress on standard error. driveFrames takes each frame
 * through pacer, source, renderer and sink in that order, and whichever of the first three ends
 * first stops the run. The sink is finished on each of these endings, but not when an exception
 * passes through.
 */
#include "frame_driver.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "readable_units.h"

namespace vishost {

namespace {

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ProgressLine::ProgressLine(std::int64_t t, double fps)
    : total(t), framesPerSecond(fps), enabled(isatty(STDERR_FILENO) != 0), start(secondsNow()) {}

void ProgressLine::update(std::int64_t done) {
    if (!enabled) return;
    const double now = secondsNow();
    // At most ten updates a second, except that the last frame of a known total is always shown.
    // The initial lastShown of -1 lets the first call through.
    if ((total <= 0 || done < total) && now - lastShown < 0.1) return;
    lastShown = now;
    const double elapsed = now - start;
    // 400 frames at 40 fps are 10 s of sound; done in 2 s, that is 5.0x.
    const double speed = elapsed > 0 ? done / framesPerSecond / elapsed : 0;
    if (total <= 0) {
        std::fprintf(stderr, "\rvishost: frame %lld, %s elapsed, %.1fx real time ",
                     static_cast<long long>(done), clockText(elapsed).c_str(), speed);
        std::fflush(stderr);
        return;
    }
    // The time left at the speed so far; unknown until a frame is done.
    const std::string left =
        done > 0
            ? "about " + clockText(elapsed * static_cast<double>(total - done) / done) + " left"
            : "time left unknown";
    std::fprintf(stderr, "\rvishost: frame %lld/%lld (%3d%%), %s elapsed, %s, %.1fx real time ",
                 static_cast<long long>(done), static_cast<long long>(total),
                 total > 0 ? static_cast<int>(done * 100 / total) : 100, clockText(elapsed).c_str(),
                 left.c_str(), speed);
    std::fflush(stderr);
}

void ProgressLine::finish() {
    // The line is redrawn with \r and has no line end of its own; one is needed only if something
    // was shown.
    if (enabled && lastShown >= 0) std::fputc('\n', stderr);
}

std::int64_t driveFrames(FrameRenderer& renderer, SpectrumSource& source, FramePacer& pacer,
                         FrameSink& sink, ProgressLine* progress) {
    SpectrumFrame spectrum;
    std::int64_t rendered = 0;
    while (const auto tick = pacer.next()) {
        source.fill(*tick, spectrum);
        // The end shows only after a fill, so this tick is dropped without being rendered or
        // counted.
        if (source.ended()) break;
        auto view = renderer.renderFrame(spectrum);
        if (!view) break;
        view->sound = source.sound();
        sink.frame(*view);
        ++rendered;
        if (progress) progress->update(rendered);
    }
    // Before the sink finishes, so that anything it prints starts on a fresh line.
    if (progress) progress->finish();
    sink.finish();
    return rendered;
}

} // namespace vishost
