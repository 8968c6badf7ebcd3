// A position or direction in the flyer scene.
#pragma once

struct Point3 {
    float x;
    float y;
    float z;
};
