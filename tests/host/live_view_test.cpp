// The live view under Xvfb with SDL's dummy audio: keys travel SDL → the plug-in's window →
// the player's window, q ends the run cleanly, and the close button closes the plug-in.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

class LiveViewTest : public testing::Test {
  protected:
    // Xvfb picks a free display itself (-displayfd), so parallel test processes never race.
    static void SetUpTestSuite() {
        const char* xvfb = "/usr/bin/Xvfb";
        if (access(xvfb, X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        server = fork();
        if (server == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb, xvfb, "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                  "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        const std::string socket = std::string("/tmp/.X11-unix/X").append(number);
        if (!number.empty() && fs::exists(socket)) {
            setenv("DISPLAY", std::string(":").append(number).c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            return;
        }
        stopServer();
    }
    static void TearDownTestSuite() { stopServer(); }
    static void stopServer() {
        if (server <= 0) return;
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        server = -1;
    }
    void SetUp() override {
        if (server <= 0) GTEST_SKIP() << "Xvfb is not available";
    }

    // Pushes events into the run once its window is up.
    static void pushWhenShown(std::vector<SDL_Event> events) {
        for (int wait = 0; wait < 200 && SDL_WasInit(SDL_INIT_VIDEO) == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (SDL_Event& event : events) {
            SDL_PushEvent(&event);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    static SDL_Event key(Uint32 type, SDL_Keycode code) {
        SDL_Event event{};
        event.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = code;
        return event;
    }

    static pid_t server;
};
pid_t LiveViewTest::server = -1;

TEST_F(LiveViewTest, KeysReachThePlayerAndQEndsTheRun) {
    std::thread user(pushWhenShown,
                     std::vector<SDL_Event>{key(SDL_KEYDOWN, SDLK_x), key(SDL_KEYUP, SDLK_x),
                                            key(SDL_KEYDOWN, SDLK_q)});
    RunReport report;
    const auto start = std::chrono::steady_clock::now();
    const int code = runVishost({ORLAVO_PATH, "--window"}, &report); // the 30 s demo piece
    user.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(report.playerKeys, (std::vector<unsigned>{'X', 'Q'}));
    EXPECT_GT(report.frames, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(LiveViewTest, CloseButtonClosesThePlugInWindow) {
    SDL_Event close{};
    close.type = SDL_QUIT;
    std::thread user(pushWhenShown, std::vector<SDL_Event>{close});
    RunReport report;
    const int code = runVishost({ORLAVO_PATH, "--window"}, &report);
    user.join();
    EXPECT_EQ(code, 0);
    EXPECT_GT(report.frames, 0);
    EXPECT_LT(report.frames, 30 * 40);
}

} // namespace
} // namespace vishost::test
