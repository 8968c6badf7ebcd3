#include "running_level.h"

#include <algorithm>
#include <cmath>

#include "portable_math.h"

namespace vishost {

RunningLevel::RunningLevel(const Settings& s)
    : settings(s), decay(portable::exp(-1.0 / s.timeConstantBlocks)),
      riseDecay(s.riseTimeConstantBlocks > 0 ? portable::exp(-1.0 / s.riseTimeConstantBlocks)
                                             : 0.0),
      state{0, 0, std::vector<double>(static_cast<std::size_t>(s.bands), 0.0)}, checkpoints{state},
      blockBands(static_cast<std::size_t>(s.bands)),
      bandMeans(static_cast<std::size_t>(s.bands), s.initial) {}

void RunningLevel::rewindTo(std::int64_t block) {
    const std::int64_t checkpoint = block / checkpointBlocks;
    state = checkpoints[static_cast<std::size_t>(checkpoint - firstCheckpoint)];
    nextBlock = checkpoint * checkpointBlocks;
}

void RunningLevel::take(double blockLevel) {
    state.weightedSum *= decay;
    state.weight *= decay;
    state.riseSum *= riseDecay;
    state.riseWeight *= riseDecay;
    if (blockLevel >= settings.gate) {
        state.weightedSum += blockLevel;
        state.weight += 1.0;
        // A band far under the gate (no power at all) counts as the gate, so that one empty
        // block cannot drag a band's mean down by hundreds of levels.
        for (std::size_t i = 0; i < state.bandSums.size(); ++i)
            state.bandSums[i] = state.bandSums[i] * decay +
                                std::max(static_cast<double>(blockBands[i]), settings.gate);
        if (riseDecay > 0) followRise(blockLevel);
    } else {
        if (state.weight < forgetWeight) {
            state.weightedSum = 0;
            state.weight = 0;
            std::fill(state.bandSums.begin(), state.bandSums.end(), 0.0);
        } else {
            for (double& sum : state.bandSums) sum *= decay;
        }
        if (state.riseWeight < forgetWeight) state.riseSum = state.riseWeight = 0;
    }
    ++nextBlock;
    if (nextBlock % checkpointBlocks == 0 &&
        nextBlock / checkpointBlocks ==
            firstCheckpoint + static_cast<std::int64_t>(checkpoints.size()))
        checkpoints.push_back(state);
}

void RunningLevel::followRise(double blockLevel) {
    state.riseSum += blockLevel;
    state.riseWeight += 1.0;
    const double level = state.weightedSum / state.weight;
    const double lifted = state.riseSum / state.riseWeight - settings.riseMargin;
    if (lifted <= level) return;
    // Every mean rises by as much, so the bands keep their places against the level.
    const double added = (lifted - level) * state.weight;
    state.weightedSum += added;
    for (double& sum : state.bandSums) sum += added;
}

void RunningLevel::forgetBefore(std::int64_t block) {
    // The checkpoint a step back to `block` starts from stays.
    const std::int64_t keep = block / checkpointBlocks;
    while (firstCheckpoint < keep && checkpoints.size() > 1) {
        checkpoints.pop_front();
        ++firstCheckpoint;
    }
}

double RunningLevel::levelsAfterSilence(std::int64_t silentBlocks) {
    // Silent blocks scale all sums alike; only dropping the weight changes the levels.
    const bool forgotten =
        state.weight <= 0 ||
        (silentBlocks > 0 &&
         portable::log(state.weight) + static_cast<double>(silentBlocks) * portable::log(decay) <
             portable::log(forgetWeight));
    if (forgotten) {
        std::fill(bandMeans.begin(), bandMeans.end(), settings.initial);
        return settings.initial;
    }
    for (std::size_t i = 0; i < bandMeans.size(); ++i)
        bandMeans[i] = state.bandSums[i] / state.weight;
    return state.weightedSum / state.weight;
}

} // namespace vishost
