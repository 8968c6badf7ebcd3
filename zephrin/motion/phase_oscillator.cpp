#include "motion/phase_oscillator.h"

#include <cmath>

double PhaseOscillator::value() const {
    return (std::sin(static_cast<double>(phase)) + 1.0) * 0.5;
}

void PhaseOscillator::advance() {
    const double sum = static_cast<double>(phase) + phaseStep;
    phase = static_cast<float>(sum);
    // The test is on the unrounded sum; what lies beyond 6.282 is dropped.
    if (sum > 6.282) phase = 0.0f;
}
