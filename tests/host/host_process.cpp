#include "host_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "shell_command.h"

namespace vishost::test {

using vis::test::shellQuoted;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int interruptHost(const std::vector<std::string>& args, const std::function<bool()>& ready) {
    std::vector<std::string> command = {VISHOST_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::freopen("/dev/null", "w", stderr);
        execv(VISHOST_PATH, argv.data());
        _exit(127);
    }
    for (int wait = 0; wait < 600 && !ready(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGINT);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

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

HostRun runHost(const std::vector<std::string>& args, const std::string& stdoutPath,
                const std::string& stdinPath) {
    static int counter = 0;
    const std::string base =
        std::filesystem::temp_directory_path() / std::string("vishost-run-")
                                                     .append(std::to_string(::getpid()))
                                                     .append("-")
                                                     .append(std::to_string(counter++));
    std::string command = shellQuoted(VISHOST_PATH);
    for (const auto& arg : args) command.append(" ").append(shellQuoted(arg));
    command.append(" < ").append(shellQuoted(stdinPath.empty() ? "/dev/null" : stdinPath));
    command.append(" > ").append(shellQuoted(stdoutPath.empty() ? base + ".out" : stdoutPath));
    command.append(" 2> ").append(shellQuoted(base + ".err"));
    HostRun run;
    const int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stdoutPath.empty()) run.out = readFile(base + ".out");
    run.err = readFile(base + ".err");
    std::filesystem::remove(base + ".out");
    std::filesystem::remove(base + ".err");
    return run;
}

} // namespace vishost::test
