/*
 * Hands out a list of songs as one run of frames. The constructor opens every path, keeps open the
 * first song and those that cannot be opened again, and closes the rest. read() drains `playing`,
 * then moves on through openCurrent(), noting in `starts` the frame where each song begins;
 * rewindTo() looks songs up there. Since interrupt() may come from another thread, `playing` is
 * replaced under songsMutex once reading has begun.
 */
#include "playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "errors.h"

namespace vishost {

bool canOpenAgain(const std::string& path) {
    struct stat info {};
    return path != "-" && path != "/dev/stdin" && stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

Playlist::Playlist(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto song = std::make_unique<DecodedFile>(path, rate);
        // The first song is opened with rate 0, and its own rate is then passed to each later one.
        if (songs.empty()) rate = song->sampleRate();
        const std::int64_t hint = song->lengthHint();
        if (!songs.empty() && canOpenAgain(path)) song.reset();
        songs.push_back(Song{path, hint, std::move(song)});
    }
    playing = std::move(songs.front().opened);
}

bool Playlist::openCurrent() {
    Song& song = songs[current];
    if (song.opened) {
        playing = std::move(song.opened);
        return true;
    }
    try {
        playing = std::make_unique<DecodedFile>(song.path, rate);
        return true;
    } catch (const InputError& error) {
        std::fprintf(stderr, "vishost: warning: %s; skipped\n", error.what());
        return false;
    }
}

std::size_t Playlist::read(std::span<float> block) {
    for (;;) {
        if (interrupted) return 0;
        const std::size_t got = playing ? playing->read(block) : 0;
        // A 0 from a stop or from the last song goes to the caller; any other 0 means this song
        // has ended or did not open.
        if (got > 0 || stopped() || current + 1 == songs.size()) {
            handedOut += static_cast<std::int64_t>(got);
            return got;
        }
        std::lock_guard lock(songsMutex);
        playing.reset(); // the finished song's file closes
        ++current;
        starts.push_back(handedOut);
        openCurrent();
    }
}

std::int64_t Playlist::rewindTo(std::int64_t frame) {
    // A skipped song shares its start with the next one, and upper_bound finds the later: with {0,
    // 100, 100}, frame 100 gives index 2. `frame` must not be negative.
    const auto after = std::upper_bound(starts.begin(), starts.end(), frame);
    const std::size_t song = static_cast<std::size_t>(after - starts.begin()) - 1;
    if (!canOpenAgain(songs[song].path)) return -1;
    try {
        // Opened before the lock is taken, so that interrupt() need not wait for it; if this
        // throws, the old song stays in place.
        auto reopened = std::make_unique<DecodedFile>(songs[song].path, rate);
        std::lock_guard lock(songsMutex);
        playing = std::move(reopened);
    } catch (const InputError&) {
        return -1; // the caller starts the list again, which says what is wrong
    }
    current = song;
    // read() adds the later starts again as it reaches those songs.
    starts.resize(song + 1);
    handedOut = starts.back();
    return handedOut;
}

void Playlist::interrupt() {
    std::lock_guard lock(songsMutex);
    interrupted = true;
    if (playing) playing->interrupt();
    // Pipes held open from their check: the next song must not wait in one either.
    for (const Song& song : songs)
        if (song.opened) song.opened->interrupt();
}

std::string Playlist::name() const {
    if (songs.size() == 1) return songs.front().path;
    return "the list of " + std::to_string(songs.size()) + " songs";
}

std::int64_t Playlist::lengthHint() const {
    std::int64_t total = 0;
    for (const Song& song : songs) {
        if (song.lengthHint <= 0) return 0;
        total += song.lengthHint;
    }
    return total;
}

} // namespace vishost
