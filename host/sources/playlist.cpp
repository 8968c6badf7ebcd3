#include "sources/playlist.h"

namespace vishost {

Playlist::Playlist(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        songs.push_back(std::make_unique<DecodedFile>(path, rate));
        rate = songs.front()->sampleRate();
    }
}

std::size_t Playlist::read(std::span<float> block) {
    for (;;) {
        const std::size_t got = songs[current]->read(block);
        if (got > 0 || songs[current]->stopped() || current + 1 == songs.size()) {
            handedOut += static_cast<std::int64_t>(got);
            return got;
        }
        {
            std::lock_guard lock(songsMutex);
            songs[current++].reset(); // what a finished song's decoder holds goes with it
        }
        starts.push_back(handedOut);
    }
}

void Playlist::interrupt() {
    // Every song still held: the next one must not read on either.
    std::lock_guard lock(songsMutex);
    for (const auto& song : songs)
        if (song) song->interrupt();
}

std::string Playlist::name() const {
    if (songs.size() == 1) return songs.front()->name();
    return "the list of " + std::to_string(songs.size()) + " songs";
}

std::int64_t Playlist::lengthHint() const {
    std::int64_t total = 0;
    for (const auto& song : songs) {
        if (!song || song->lengthHint() <= 0) return 0;
        total += song->lengthHint();
    }
    return total;
}

} // namespace vishost
