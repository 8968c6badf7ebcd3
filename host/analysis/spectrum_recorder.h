// Keeps the spectra handed to the plug-in, in the format --spectrum replays: 1152 bytes a
// frame. They are written under a hidden name beside the file asked for and renamed to it
// when the run completes (stopped runs included), so that a failed run leaves no half-written
// file and an older file of that name stays as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "spectrum_source.h"

namespace vishost {

class SpectrumRecorder {
  public:
    // Creates the hidden file. Throws InputError, naming the path, when `path` is a folder or
    // nothing can be created in its folder.
    explicit SpectrumRecorder(std::string path);
    ~SpectrumRecorder(); // removes the hidden file unless committed
    SpectrumRecorder(const SpectrumRecorder&) = delete;
    SpectrumRecorder& operator=(const SpectrumRecorder&) = delete;

    // Throws RuntimeFailure when the frame cannot be written.
    void write(const SpectrumFrame& frame);
    // Gives the file its name; with no frame written there is nothing to keep, and an older
    // file stays. Throws RuntimeFailure.
    void commit();

    std::int64_t frames() const { return written; }

  private:
    [[noreturn]] void fail(const std::string& what);

    std::string path;      // as given, for messages
    std::string finalPath; // links followed: what the rename replaces
    std::string hiddenPath;
    std::FILE* file = nullptr;
    std::int64_t written = 0;
};

// Hands on the frames of `source` and records each one.
class RecordedSpectrum final : public SpectrumSource {
  public:
    RecordedSpectrum(SpectrumSource& source, SpectrumRecorder& recorder)
        : source(source), recorder(recorder) {}
    void fill(const FrameTick& tick, SpectrumFrame& out) override {
        source.fill(tick, out);
        recorder.write(out);
    }
    bool ended() const override { return source.ended(); }
    std::span<const float> sound() const override { return source.sound(); }

  private:
    SpectrumSource& source;
    SpectrumRecorder& recorder;
};

} // namespace vishost
