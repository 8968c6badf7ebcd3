// Several songs played in turn as one sound, all at the first song's rate, each following the
// one before without a gap. Every song is opened (and so checked) before the first is read;
// a file is then closed until its turn, so that a long list keeps one file open, while a pipe
// stays open from its check on (it cannot be opened again).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoded_file.h"
#include "sound_source.h"

namespace vishost {

// True for a path that can be opened again from its start: a regular file, not standard input.
bool canOpenAgain(const std::string& path);

class Playlist final : public SoundSource {
  public:
    // Opens every path in order; throws InputError "PATH: reason" for the first that cannot be
    // played, before anything is read.
    explicit Playlist(const std::vector<std::string>& paths);

    int sampleRate() const override { return rate; }
    // A file that no longer opens at its turn is skipped with one warning line.
    std::size_t read(std::span<float> block) override;
    bool stopped() const override { return playing && playing->stopped(); }
    void interrupt() override;
    std::string name() const override; // the path, or "the list of N songs"
    std::vector<std::int64_t> songStarts() const override { return starts; }
    // To the start of the song `frame` belongs to, opening that song again.
    std::int64_t rewindTo(std::int64_t frame) override;
    // The songs' stated lengths summed, in frames; 0 when one of them states none.
    std::int64_t lengthHint() const;

  private:
    struct Song {
        std::string path;
        std::int64_t lengthHint = 0;
        std::unique_ptr<DecodedFile> opened; // from the check until its turn: the first, pipes
    };
    // The song at `current` opened; false when it cannot be (it is skipped).
    bool openCurrent();

    std::vector<Song> songs;
    int rate = 0;
    std::size_t current = 0;
    std::unique_ptr<DecodedFile> playing;
    // The songs change under it while interrupt() may wake them from another thread.
    std::mutex songsMutex;
    std::atomic<bool> interrupted{false};
    std::vector<std::int64_t> starts{0}; // where each song reached so far begins
    std::int64_t handedOut = 0;
};

} // namespace vishost
