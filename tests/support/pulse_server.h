// A real PulseAudio sound server for one test: its own runtime folder, configuration and
// socket, null sinks whose monitors can be captured, no D-Bus, no X, no autospawn, nothing of
// the system's or the user's configuration read. It runs as root too (it only warns there).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "program_process.h"

namespace vishost::test {

class PulseServer {
  public:
    struct Sink {
        std::string name; // its monitor is NAME.monitor
        int rate = 48000;
    };

    // Starts the server with `sinks` (the first is the default output) and waits, at most
    // 10 s, until it answers and has them all. On failure problem() says why.
    explicit PulseServer(const std::vector<Sink>& sinks = {{"vis_null", 48000}});
    // Ends the server and its clients, and removes its folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty while it runs; else why it did not start (pulseaudio missing, its log).
    const std::string& problem() const { return why; }
    const std::string& folder() const { return root; }

    // What a client needs to find this server (PULSE_SERVER=unix:…, its own client.conf).
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;
    // Sets clientEnvironment() in this process, so that in-process clients use the server.
    void exportClientEnvironment() const;

    // Runs a client program (pactl, paplay) with clientEnvironment() and waits for it (at
    // most 30 s): its exit code; its standard output in `out` when given.
    int runClient(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    // Starts a client in the background; it is ended with the server if still running.
    pid_t startClient(const std::vector<std::string>& argv);

    // Kills the server at once (SIGKILL), as a crash would.
    void kill();
    // Stops the server (SIGSTOP) so that it answers nothing, and lets it go on.
    void freeze();
    void thaw();

    // What the server logged.
    std::string log() const;

  private:
    std::string root;
    std::string socket;
    std::optional<vis::test::ProgramProcess> server;
    std::vector<std::unique_ptr<vis::test::ProgramProcess>> clients;
    std::string why;
};

} // namespace vishost::test
