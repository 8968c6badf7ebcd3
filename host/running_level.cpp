/*
 * Keeps a decaying weighted mean of block levels. Each take fades both sums by the same factor and
 * adds the block if it reaches the gate; once the weight has faded too far, the state starts
 * afresh. States saved at regular intervals let rewindTo go back to the last one at or before a
 * block, and the blocks from nextBlock on must then be taken again.
 */
#include "running_level.h"

#include <cmath>

namespace vishost {

RunningLevel::RunningLevel(const Settings& s)
    : settings(s), decay(std::exp(-1.0 / s.timeConstantBlocks)), checkpoints{State{}} {}

void RunningLevel::rewindTo(std::int64_t block) {
    const std::int64_t checkpoint = block / checkpointBlocks;
    state = checkpoints[static_cast<std::size_t>(checkpoint)];
    nextBlock = checkpoint * checkpointBlocks;
}

void RunningLevel::take(double blockLevel) {
    state.weightedSum *= decay;
    state.weight *= decay;
    if (blockLevel >= settings.gate) {
        state.weightedSum += blockLevel;
        state.weight += 1.0;
    } else if (state.weight < forgetWeight) {
        state = State{};
    }
    ++nextBlock;
    // Blocks taken again after a rewind pass checkpoints already stored; the size test keeps them
    // from being added twice.
    if (nextBlock % checkpointBlocks == 0 &&
        static_cast<std::size_t>(nextBlock / checkpointBlocks) == checkpoints.size())
        checkpoints.push_back(state);
}

double RunningLevel::levelAfterSilence(std::int64_t silentBlocks) const {
    if (state.weight <= 0) return settings.initial;
    // Silent blocks scale both sums alike; only dropping the weight changes the level.
    if (silentBlocks > 0 &&
        std::log(state.weight) + static_cast<double>(silentBlocks) * std::log(decay) <
            std::log(forgetWeight))
        return settings.initial;
    return state.weightedSum / state.weight;
}

} // namespace vishost
