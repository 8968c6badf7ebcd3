// What the host's suites share beyond the test support: the program run as a user would run
// it, the songs they cut from the recorded music, and their folders.
#pragma once

#include <string>

#include "files.h"
#include "program_process.h"
#include "recorded_music.h"
#include "temporary_folder.h"

namespace vishost::test {

using vis::test::freshFolder;
using vis::test::HostRun;
using vis::test::interruptHost;
using vis::test::readFile;
using vis::test::runHost;

// The recorded music the tests cut their songs from (Debian's asc-music).
inline const std::string recordedMusic = vis::test::recordedTrack("time_to_strike");
// Why songs cannot be cut from it here (no ffmpeg program, no music), or "".
std::string songsMissing();

} // namespace vishost::test
