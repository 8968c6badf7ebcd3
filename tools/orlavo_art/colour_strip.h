// The 5 x 256 colour strip that the jets and droplets are cut from: a water texture in blues,
// light cyan at the top of columns 2 to 4, holding the fixed sample pixels exactly.
#pragma once

#include "art_image.h"

ArtImage renderColourStrip();
