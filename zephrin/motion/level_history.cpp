/*
 * Keeps a ring of floats in storage that may be refused; length 0 stands for having none, and push
 * and range test it before they touch a slot.
 */
#include "motion/level_history.h"

#include <cstdlib>

#include "motion/storage.h"

LevelHistory::LevelHistory(int length) {
    reset(length);
}

LevelHistory::~LevelHistory() {
    std::free(values);
}

void LevelHistory::reset(int n) {
    length = n;
    nextIndex = 0;
    // free accepts null, which is what the constructor's first call passes thanks to the member's
    // initialiser.
    std::free(values);
    values = nullptr;
    // The test also keeps a negative n from becoming a huge size.
    if (n > 0)
        values = static_cast<float*>(storageSource(static_cast<std::size_t>(n) * sizeof(float)));
    if (values == nullptr) {
        length = 0;
        return;
    }
    for (int i = 0; i < n; ++i) values[i] = 0.0f;
}

void LevelHistory::push(float value) {
    if (length == 0) return;
    values[nextIndex] = value;
    ++nextIndex;
    // With length 5 the fifth push fills slot 4 and wraps, so the sixth overwrites the oldest
    // value in slot 0.
    if (nextIndex == length) nextIndex = 0;
}

double LevelHistory::range(float& min, float& max) const {
    if (length == 0) {
        min = 0.0f;
        max = 0.0f;
        return 0.0;
    }
    float lo = 10000.0f;
    float hi = -10000.0f;
    for (int i = 0; i < length; ++i) {
        if (values[i] < lo) lo = values[i];
        if (hi < values[i]) hi = values[i];
    }
    min = lo;
    max = hi;
    return static_cast<double>(hi) - lo;
}
