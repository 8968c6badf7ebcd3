// Puts exact draws into randomUpTo / randomCoin for the life of the object and counts them.
#pragma once

#include <cstddef>
#include <vector>

#include "motion/random.h"

class ScriptedRandom {
  public:
    // Draws come from values in order, then `after` for ever.
    explicit ScriptedRandom(std::vector<int> values = {}, int after = 0)
        : values(std::move(values)), after(after), previous(randomSource) {
        active = this;
        randomSource = next;
    }
    ~ScriptedRandom() {
        randomSource = previous;
        active = nullptr;
    }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    int draws() const { return drawCount; }

  private:
    static int next() {
        ScriptedRandom& s = *active;
        const std::size_t i = static_cast<std::size_t>(s.drawCount++);
        return i < s.values.size() ? s.values[i] : s.after;
    }

    static inline ScriptedRandom* active = nullptr;
    std::vector<int> values;
    int after;
    int drawCount = 0;
    RandomSource previous;
};
