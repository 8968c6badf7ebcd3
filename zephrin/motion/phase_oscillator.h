// A phase turning 0.004 radians per advance, read as a weight between 0 and 1 along a sine.
#pragma once

class PhaseOscillator {
  public:
    PhaseOscillator() = default;

    // (sin(phase) + 1) × 0.5 in double precision, not rounded to single.
    virtual double value() const;
    virtual ~PhaseOscillator() = default;

    // Adds phaseStep; a sum past 6.282 (just under 2π) resets the phase to exactly 0.
    void advance();

    float phase = 0.0f;
    float phaseStep = 0.004f;
};
