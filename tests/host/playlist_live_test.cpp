// Songs in the live view on a private Xvfb: n and p typed through XTest move between the songs
// as a player's keys do. Each song is a rising tone in a range of its own, so the spectra the
// run hands to the plug-in say which song played and how far into it.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "host_process.h"
#include "session.h"
#include "shell_command.h"
#include "stop_signal.h"

namespace vishost::test {
namespace {

using namespace std::chrono_literals;
using vis::test::runCommand;
using vis::test::shellQuoted;

constexpr double songSeconds = 16;               // longer than the 10 s the view decodes ahead
constexpr double lowestHz[] = {200, 1000, 4000}; // each song rises an octave from here
constexpr std::size_t frameBytes = 1152;

// Where a frame's spectrum places it: which song, and how many seconds into it.
struct Place {
    int song = -1;
    double seconds = 0;
};

Place placeOf(const unsigned char* frame) {
    const auto loudest = std::max_element(frame, frame + 288);
    if (*loudest < 40) return {};
    // Bands are log-spaced from 20 Hz (band 0) to 16 kHz (band 287), the defaults.
    const double hz = 20 * std::pow(16000.0 / 20, (loudest - frame) / 287.0);
    for (int song = 0; song < 3; ++song)
        if (hz >= lowestHz[song] * 0.9 && hz <= lowestHz[song] * 2.2)
            return {song, std::max(0.0, songSeconds * (hz / lowestHz[song] - 1))};
    return {};
}

// A stretch of frames from one song, going forward.
struct Segment {
    int song;
    double first, last;
};

std::vector<Segment> segmentsOf(const std::string& spectra) {
    std::vector<Segment> segments;
    for (std::size_t at = 0; at + frameBytes <= spectra.size(); at += frameBytes) {
        const Place place = placeOf(reinterpret_cast<const unsigned char*>(spectra.data() + at));
        if (place.song < 0) continue;
        if (segments.empty() || segments.back().song != place.song ||
            place.seconds < segments.back().last - 1.0)
            segments.push_back({place.song, place.seconds, place.seconds});
        segments.back().last = std::max(segments.back().last, place.seconds);
    }
    return segments;
}

std::string said(const std::vector<Segment>& segments) {
    std::ostringstream text;
    for (const Segment& s : segments)
        text << "song " << s.song << " " << s.first << "-" << s.last << " s; ";
    return text.str();
}

TEST(SongsLive, NextAndPreviousMoveBetweenTheSongs) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (runCommand("command -v ffmpeg").exitCode != 0) GTEST_SKIP() << "needs the ffmpeg program";
    const std::string folder = freshFolder("songs-live");
    std::vector<std::string> songs;
    for (int song = 0; song < 3; ++song) {
        const double f = lowestHz[song];
        songs.push_back(folder + "/song" + std::to_string(song) + ".flac");
        // The second song at another rate: the list plays at the first one's.
        const std::string tone = "aevalsrc=0.3*sin(2*PI*(" + std::to_string(f) + "*t+" +
                                 std::to_string(f / (2 * songSeconds)) +
                                 "*t*t)):s=" + (song == 1 ? "48000" : "44100") +
                                 ":d=" + std::to_string(songSeconds);
        const auto made = runCommand("ffmpeg -v error -nostdin -y -f lavfi -i " +
                                     shellQuoted(tone) + " " + shellQuoted(songs.back()));
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    XServer server(false);
    ASSERT_TRUE(server.ready());
    ScopedEnvironment environment(
        {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}});

    std::atomic<bool> runOver{false};
    bool typed = false;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.name().c_str());
        Window window = 0;
        const bool shown =
            (window = awaitWindow(display, "vishost: Orlavo", runOver)) != 0 &&
            waitUntil(
                [&] {
                    const Picture picture = grabWindow(display, window);
                    return runOver || std::any_of(picture.pixels.begin(), picture.pixels.end(),
                                                  [](std::uint32_t p) { return p != 0; });
                },
                20s) &&
            !runOver;
        if (shown) {
            // Keys with the waits between them: n, then p after more than 3 s of the song
            // (its start again), p within 3 s (the song before), n twice at once (the second
            // while the first still waits for its song to be decoded), n after the last song.
            const std::pair<KeySym, std::chrono::milliseconds> keys[] = {
                {XK_n, 1500ms}, {XK_p, 4500ms}, {XK_p, 1000ms},
                {XK_n, 1500ms}, {XK_n, 0ms},    {XK_n, 1500ms}};
            for (const auto& [key, wait] : keys) {
                std::this_thread::sleep_for(wait);
                if (runOver) break;
                typeKey(display, window, key);
            }
            typed = !runOver;
        }
        if (!typed) requestStop(SIGINT); // ends the run now; the checks below then fail
        XCloseDisplay(display);
    });
    std::vector<std::string> args = {ORLAVO_PATH};
    args.insert(args.end(), songs.begin(), songs.end());
    args.insert(args.end(), {"--window", "--levels", "fixed", "--floor", "-100", "--ceiling", "10",
                             "--spectrum-out", folder + "/run.spectrum"});
    RunReport report;
    const int code = runVishost(args, &report);
    runOver = true;
    user.join();

    EXPECT_TRUE(typed) << "the window showed no picture, or the run ended before the keys";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(report.playerKeys, (std::vector<unsigned>{'N', 'P', 'P', 'N', 'N', 'N'}));
    // n after the last song ended the run, long before the songs' end.
    EXPECT_LT(report.frames, static_cast<std::int64_t>(3 * songSeconds * 40));
    const std::vector<Segment> segments = segmentsOf(readFile(folder + "/run.spectrum"));
    // Between the two n typed at once the second song may show for a few frames.
    std::vector<int> order;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (i + 1 == segments.size() || segments[i].last - segments[i].first >= 0.4)
            order.push_back(segments[i].song);
    ASSERT_EQ(order, (std::vector<int>{0, 1, 1, 0, 2})) << said(segments);
    for (const Segment& s : segments)
        EXPECT_LT(s.first, 0.6) << "not a song's start: " << said(segments);
    EXPECT_GT(segments[1].last, 3.0) << said(segments);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vishost::test
