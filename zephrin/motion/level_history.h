// The most recent values in a ring of fixed length, with their minimum, maximum and spread.
#pragma once

class LevelHistory {
  public:
    LevelHistory() : LevelHistory(25) {}
    explicit LevelHistory(int length);
    virtual ~LevelHistory();
    LevelHistory(const LevelHistory&) = delete;
    LevelHistory& operator=(const LevelHistory&) = delete;

    // length slots, all 0, writing restarts at slot 0. When the storage cannot be obtained
    // (or length < 1) the history has length 0 and no storage; push and range then do nothing.
    void reset(int length);
    // Overwrites the oldest slot.
    void push(float value);
    // min = the smaller of 10000 and the smallest slot, max = the larger of −10000 and the
    // largest; unwritten slots count as 0. Returns max − min. An empty history gives 0, 0, 0.
    double range(float& min, float& max) const;

    int nextIndex = 0;
    float* values = nullptr;
    int length = 0;
};
