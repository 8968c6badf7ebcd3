// The jet logic as a pure computation: from the two spectrum channels and the held heights to
// the ordered block copies of one frame. Nothing here touches the platform.
#pragma once

#include <cstddef>

// The four images in the library's resources; each value is the bitmap's resource id.
enum class SourceImage : int {
    background102 = 102,
    background105 = 105,
    colourStrip = 107,
    background108 = 108,
};

// One opaque rectangle copy from a source image into the window's client area.
struct BlockCopy {
    int destX;
    int destY; // negative for the tops of tall jets
    int width;
    int height; // 0 changes nothing
    SourceImage source;
    int sourceX;
    int sourceY;

    bool operator==(const BlockCopy&) const = default;
};

constexpr int jetCount = 285;
constexpr int peakTableSize = 288;
constexpr int maxJetCopies = 3 * jetCount; // each jet, and two droplets when it falls

constexpr int clientWidth = 335;
constexpr int clientHeight = 190;
constexpr int stripWidth = 5;
constexpr int stripHeight = 256;

// The copies of one frame, in drawing order; fixed capacity, so a frame allocates nothing.
struct JetPlan {
    int count = 0;
    BlockCopy copies[maxJetCopies];

    const BlockCopy* begin() const { return copies; }
    const BlockCopy* end() const { return copies + count; }
};

// Plans the jet pass: reads indices 0 to 284 of each channel, updates peakTable[0..284] in
// place (285 to 287 are never touched) and fills plan with one copy per jet, each followed by
// its two droplets while it is falling.
void planJets(const unsigned char* channel0, const unsigned char* channel1, int* peakTable,
              JetPlan& plan);

// A droplet: a tiny copy placed relative to the jet's x and top.
struct DropletShape {
    int width;
    int height;
    int offsetX;
    int offsetY; // from the jet's top, negative is above it
    int stripColumn;
};

// A change of the baseline, applied just before the jet with in-group index j is placed.
struct BaselineStep {
    int j;
    int delta;
};

// One of the six groups of the jet pass, in drawing order.
struct JetGroup {
    int firstIndex;
    int jetCount;
    bool halvesValue; // the two-channel mean is halved once more
    int cap;
    int sink; // how far a held height falls per frame
    int centreX;
    int step;
    int baseline;
    int jetWidth;
    int stripColumn;
    bool falls; // whether a sinking jet enters the falling state and draws droplets
    DropletShape firstDroplet;
    DropletShape secondDroplet;
    int baselineStepCount;
    BaselineStep baselineSteps[6];
};

constexpr std::size_t jetGroupCount = 6;
extern const JetGroup jetGroups[jetGroupCount];
