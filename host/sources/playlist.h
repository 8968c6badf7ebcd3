// Several songs played in turn as one sound: every file is opened (and so checked) before the
// first is read, all at the first song's rate, and each follows the one before without a gap.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/decoded_file.h"
#include "sources/sound_source.h"

namespace vishost {

class Playlist final : public SoundSource {
  public:
    // Opens every path in order; throws InputError "PATH: reason" for the first that cannot be
    // played, before anything is read.
    explicit Playlist(const std::vector<std::string>& paths);

    int sampleRate() const override { return rate; }
    std::size_t read(std::span<float> block) override;
    bool stopped() const override { return songs[current]->stopped(); }
    void interrupt() override;
    std::string name() const override; // the path, or "the list of N songs"
    std::vector<std::int64_t> songStarts() const override { return starts; }
    // The songs' stated lengths summed, in frames; 0 when one of them states none (asked before
    // reading).
    std::int64_t lengthHint() const;

  private:
    std::vector<std::unique_ptr<DecodedFile>> songs;
    std::mutex songsMutex; // a finished song goes while interrupt() may wake the songs
    int rate = 0;
    std::size_t current = 0;
    std::vector<std::int64_t> starts{0}; // where each song reached so far begins
    std::int64_t handedOut = 0;
};

} // namespace vishost
