// A ring of up to 100 values handing back the one pushed length − 1 pushes before the newest.
#pragma once

class DelayLine {
  public:
    static constexpr int capacity = 100;

    DelayLine() { setLength(2); }
    virtual ~DelayLine() = default;

    // Zeroes the first n slots and restarts; n is kept within 1 … capacity.
    void setLength(int n);
    // Restarts at slot 0; the slots keep their values.
    void clear() { newestIndex = 0; }
    void push(float value);
    // The slot after the newest, wrapping: 0 until length values have been pushed.
    float read() const;

    float slots[capacity] = {};
    int newestIndex;
    int length;
};
