// Puts exact draws into randomUpTo / randomCoin for the life of the object and counts them.
#pragma once

#include <cstddef>
#include <vector>

#include "motion/random.h"

class ScriptedRandom {
  public:
    // Draws come from values in order, then `after` for ever.
    explicit ScriptedRandom(std::vector<int> values = {}, int after = 0)
        : values_(std::move(values)), after_(after), previous_(randomSource) {
        active_ = this;
        randomSource = next;
    }
    ~ScriptedRandom() {
        randomSource = previous_;
        active_ = nullptr;
    }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    int draws() const { return draws_; }

  private:
    static int next() {
        ScriptedRandom& s = *active_;
        const std::size_t i = static_cast<std::size_t>(s.draws_++);
        return i < s.values_.size() ? s.values_[i] : s.after_;
    }

    static inline ScriptedRandom* active_ = nullptr;
    std::vector<int> values_;
    int after_;
    int draws_ = 0;
    RandomSource previous_;
};
