// A level that follows the music: the mean of per-block levels, each block's weight decaying
// by e over a time constant, leaving out the blocks under a gate (pauses and fades to silence
// keep the music's level, while the weight of what came before them still decays, so that
// after a long silence the next sound soon sets the level). Alongside it, with the same
// weights, the running mean of each of `bands` per-block band levels. A rise is followed at
// once: a fast running mean of the block levels that stands more than a margin above the level
// lifts it (and every band's mean with it) to that margin under the fast one; a fall is
// followed at the pace of the slow mean alone.
//
// The level before a position is a function of the blocks before it alone, never of which
// positions were asked for earlier: blocks are taken in order from the start of the sound,
// and a step backwards resumes from a kept checkpoint. An export and the live view (which
// asks for other positions, and seeks) therefore see the same levels for the same sound. The
// state is plain sums and weights, tied to no source: songs played in turn as one sound carry
// it on from one to the next.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace vishost {

class RunningLevel {
  public:
    struct Settings {
        std::int64_t blockFrames = 1024;
        double timeConstantBlocks = 100.0;
        double gate = 0.0;    // blocks whose level is below this (or NaN) are left out
        double initial = 0.0; // the level (and each band's) before any block above the gate
        int bands = 0;
        // The fast mean's time constant (0: no fast mean, a rise is followed as slowly as a
        // fall) and how far under it the level is lifted.
        double riseTimeConstantBlocks = 0.0;
        double riseMargin = 0.0;
    };

    explicit RunningLevel(const Settings& settings);

    // The level before frame `position`: the blocks that end at or before it count. Block j
    // covers frames [j · blockFrames, (j + 1) · blockFrames); measure(j, bandLevels) gives its
    // level and writes its `bands` band levels, and is asked only for blocks below
    // `soundBlocks` (later ones are silent). bandLevel() then holds the bands' levels.
    template <typename Measure>
    double before(std::int64_t position, std::int64_t soundBlocks, Measure&& measure) {
        const std::int64_t blocks = position > 0 ? position / settings.blockFrames : 0;
        const std::int64_t taken = blocks < soundBlocks ? blocks : soundBlocks;
        if (taken < nextBlock) rewindTo(taken);
        while (nextBlock < taken) take(measure(nextBlock, blockBands.data()));
        return levelsAfterSilence(blocks - taken);
    }

    // Band i's running level as of the last before().
    double bandLevel(int i) const { return bandMeans[static_cast<std::size_t>(i)]; }

    // No step backwards will reach before block `block`: the checkpoints for it go, so that
    // levels that only go forward keep the same memory whatever the sound's length.
    void forgetBefore(std::int64_t block);

  private:
    struct State {
        double weightedSum = 0;       // sum of decayed block levels
        double weight = 0;            // sum of their decayed weights; 0 before any block counted
        std::vector<double> bandSums; // per band, as weightedSum
        double riseSum = 0;           // the fast mean's weightedSum and weight
        double riseWeight = 0;
    };
    void rewindTo(std::int64_t block);
    void take(double blockLevel);
    void followRise(double blockLevel);
    double levelsAfterSilence(std::int64_t silentBlocks);

    // Weights below this (after minutes of silence) are dropped before they underflow.
    static constexpr double forgetWeight = 1e-30;
    static constexpr std::int64_t checkpointBlocks = 64;

    Settings settings;
    double decay;     // per block
    double riseDecay; // per block, of the fast mean
    std::int64_t nextBlock = 0;
    State state;
    std::deque<State> checkpoints;    // the state before block i · checkpointBlocks, from
    std::int64_t firstCheckpoint = 0; // this i on
    std::vector<float> blockBands;    // the band levels of the block being taken
    std::vector<double> bandMeans;
};

} // namespace vishost
