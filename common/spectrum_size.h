// The spectrum the player hands a module each frame: two channels of 576 values. Apart from
// the contract's records, so that code without the platform (the host's analyser and spectrum
// files) shares these sizes.
#pragma once

#include <cstddef>

constexpr int spectrumChannelCount = 2;
constexpr int spectrumLength = 576; // values a channel; index 0 the lowest frequency
// One frame as the player lays it out and spectrum files hold it: channel 0, then channel 1.
constexpr std::size_t spectrumFrameBytes = std::size_t{spectrumChannelCount} * spectrumLength;
