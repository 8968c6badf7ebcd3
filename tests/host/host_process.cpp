/*
 * Asks the shell for ffmpeg before looking for the music file, so when both are absent only ffmpeg
 * is reported.
 */
#include "host_process.h"

#include <filesystem>

#include "shell_command.h"

namespace vishost::test {

std::string songsMissing() {
    if (vis::test::runCommand("command -v ffmpeg").exitCode != 0)
        return "the ffmpeg program is not installed (scripts/setup installs it)";
    if (!std::filesystem::exists(recordedMusic))
        return recordedMusic + " is missing: install asc-music (scripts/setup does)";
    return "";
}

} // namespace vishost::test
