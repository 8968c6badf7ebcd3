// Sound already in memory (the demo piece), handed out block by block.
#pragma once

#include <algorithm>
#include <string>

#include "audio_file.h"
#include "sources/sound_source.h"

namespace vishost {

// Owns its samples, so nothing outside needs to stay alive. `at` counts frames, not floats, and
// never passes audio.frames(), which keeps the subtraction in read() from going negative.
class MemorySound final : public SoundSource {
  public:
    MemorySound(StereoAudio audio, std::string name)
        : audio(std::move(audio)), soundName(std::move(name)) {}

    int sampleRate() const override { return audio.sampleRate; }
    // With 5 frames left and a block of 8 floats, successive calls return 4, 1 and then 0, the
    // end.
    std::size_t read(std::span<float> block) override {
        const std::size_t frames =
            std::min<std::size_t>(block.size() / 2, static_cast<std::size_t>(audio.frames() - at));
        std::copy_n(audio.samples.begin() + at * 2, frames * 2, block.begin());
        at += static_cast<std::int64_t>(frames);
        return frames;
    }
    bool stopped() const override { return false; }
    std::string name() const override { return soundName; }
    std::int64_t length() const { return audio.frames(); }

  private:
    StereoAudio audio;
    std::string soundName;
    std::int64_t at = 0;
};

} // namespace vishost
