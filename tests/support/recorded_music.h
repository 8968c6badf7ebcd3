// The recorded music the tests cut their sound from: the tracks of Debian's asc-music package
// (MP3, 22050 Hz), which scripts/setup installs.
#pragma once

#include <string>
#include <string_view>

namespace vis::test {

inline constexpr std::string_view recordedMusicFolder = "/usr/share/games/asc/music/";

// The path of track `name` ("frontiers", "time_to_strike", "machine_wars"…).
inline std::string recordedTrack(std::string_view name) {
    return std::string(recordedMusicFolder).append(name).append(".mp3");
}

} // namespace vis::test
