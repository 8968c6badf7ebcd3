#include "host_process.h"

#include <filesystem>
#include <unistd.h>

#include "shell_command.h"

namespace vishost::test {

std::string songsMissing() {
    if (vis::test::runCommand("command -v ffmpeg").exitCode != 0)
        return "the ffmpeg program is not installed (scripts/setup installs it)";
    if (!std::filesystem::exists(recordedMusic))
        return recordedMusic + " is missing: install asc-music (scripts/setup does)";
    return "";
}

std::string freshFolder(const std::string& name) {
    const auto folder =
        std::filesystem::temp_directory_path() /
        (std::string("vishost-").append(name).append("-").append(std::to_string(::getpid())));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

} // namespace vishost::test
