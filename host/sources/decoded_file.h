// A sound file (or FIFO, or standard input) decoded as it is read.
#pragma once

#include <cstdint>
#include <string>

#include "audio_decoder.h"
#include "sound_source.h"

namespace vishost {

class DecodedFile final : public SoundSource {
  public:
    // At `rate` (0: the file's own). Throws InputError "PATH: reason" when nothing of it
    // decodes.
    explicit DecodedFile(const std::string& path, int rate = 0);

    int sampleRate() const override { return decoder.sampleRate(); }
    // Damage met on the way is played past, with one warning line on standard error.
    std::size_t read(std::span<float> block) override;
    bool stopped() const override { return decoder.stopped(); }
    void interrupt() override { decoder.interrupt(); }
    std::string name() const override { return path; }
    // The length the file states, in frames; 0 when unknown.
    std::int64_t lengthHint() const { return decoder.lengthHint(); }

  private:
    std::string path;
    AudioDecoder decoder;
    bool warned = false;
};

} // namespace vishost
