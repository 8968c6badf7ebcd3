// What the system plays, captured live from the sound server (PulseAudio, or PipeWire through
// its PulseAudio server). Built on libpulse's asynchronous API with its main loop run on the
// reading thread: a read returns each fragment (a few ms) as soon as it arrives, its poll also
// watches the stop descriptor, and the server going away shows as a failed context at once;
// pa_simple reads only whole buffers and blocks in a wait that neither a stop nor a dead
// server ends, and SDL's capture cannot name a monitor or say why it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound_source.h"

namespace vishost {

// The name PulseAudio and PipeWire give the monitor of the default output.
inline constexpr const char* defaultMonitorName = "@DEFAULT_MONITOR@";

class CaptureSource final : public SoundSource {
  public:
    // Opens `source` (a name from listSoundSources; empty: the monitor of the default output)
    // at its own rate, as stereo floats. Throws InputError with one line when no server runs,
    // the source does not exist or its rate cannot be analysed.
    explicit CaptureSource(const std::string& source = "");
    ~CaptureSource() override;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    int sampleRate() const override;
    // Returns what has arrived, waiting only until something has; 0 at a stop or after
    // interrupt(). Throws SoundLost "the sound server went away: …" (or the source did, or
    // the server sent nothing for 5 s) while running.
    std::size_t read(std::span<float> block) override;
    bool stopped() const override;
    void interrupt() override;
    // The source's name, for the default monitor with what it is the monitor of.
    std::string name() const override;

    // Frames of sound between the newest sample read() handed out and now: what waits in the
    // server and the client, plus the source's own latency; none before the server said.
    std::optional<std::int64_t> latencyFrames() const;
    // The fragment the server grants, in frames: how much arrives at once.
    std::int64_t fragmentFrames() const;

  private:
    struct Stream;
    std::unique_ptr<Stream> stream;
};

struct SoundSourceInfo {
    std::string name; // what --capture takes
    std::string description;
    int sampleRate = 0;
    bool isDefault = false;        // the server's default capture source (often a microphone)
    bool isDefaultMonitor = false; // the monitor of the default output: --capture's default
};

// The server's capture sources, in its order. Throws InputError when no server runs.
std::vector<SoundSourceInfo> listSoundSources();

// One line of --list-sources: "* NAME: DESCRIPTION, RATE Hz (what it is)", the star on the
// source --capture takes when given no name.
std::string soundSourceLine(const SoundSourceInfo& source);

} // namespace vishost
