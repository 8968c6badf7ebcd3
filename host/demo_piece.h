// The built-in demo piece: 30 seconds synthesised in code (kick, bass, chords, hats and a
// sweep) that moves every band either plug-in reads. The same bytes on every call.
#pragma once

#include "audio_file.h"

namespace vishost {

constexpr int demoSampleRate = 44100;
constexpr double demoSeconds = 30.0;

StereoAudio synthesiseDemoPiece();

} // namespace vishost
