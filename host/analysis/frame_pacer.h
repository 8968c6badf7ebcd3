// When the next frame is due and which sound it shows. An export takes frames one after the
// other as the analysis makes them; the live view follows the audio clock.
#pragma once

#include <cstdint>
#include <optional>

#include "frame_clock.h"

namespace vishost {

struct FrameTick {
    std::int64_t index = 0;  // frame number: the spectrum file's frame when replaying
    std::int64_t sample = 0; // centre of the sound to analyse
};

class FramePacer {
  public:
    virtual ~FramePacer() = default;
    // The next frame, or nullopt when the run is over.
    virtual std::optional<FrameTick> next() = 0;
};

} // namespace vishost
