// The three 335 x 190 backgrounds: silver columns at both sides, a dark blue domed niche, and
// in front a round three-tiered basin of water with small coloured rim lights, on a brown
// floor. The pictures differ in which rim lights glow and in the ripples of the water.
#pragma once

#include "art_image.h"

// The variant of the scene, one per bitmap.
enum class SceneVariant { lightsA, lightsB, lightsC };

// Renders one variant. B and C agree outside the rows lowerRowsBegin to lowerRowsEnd.
ArtImage renderScene(SceneVariant variant);

constexpr int lowerRowsBegin = 122;
constexpr int lowerRowsEnd = 182; // inclusive
