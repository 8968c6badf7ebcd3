// Stand-ins for the shared path and oscillator: a path that always yields one point and
// notes the parameter step of every sample, and an oscillator with a chosen weight that notes
// the phase it is read at. ScopedShared puts them in place of the process-wide ones.
#pragma once

#include <vector>

#include "motion/phase_oscillator.h"
#include "motion/shared_objects.h"
#include "motion/wander_path.h"

class FixedPath : public WanderPath {
  public:
    explicit FixedPath(Point3 point) : WanderPath(-10, 10, -10, 10, -10, 10), point(point) {}
    void nextPoint(Point3& out) override {
        steps.push_back(segment * stepsPerSegment + step);
        WanderPath::nextPoint(out); // moves the parameter
        out = point;
    }
    Point3 point;
    std::vector<int> steps;
};

class FixedOscillator : public PhaseOscillator {
  public:
    explicit FixedOscillator(double weight) : weight(weight) {}
    double value() const override {
        phasesRead.push_back(phase);
        return weight < 0 ? PhaseOscillator::value() : weight;
    }
    double weight; // below 0: the real weight
    mutable std::vector<float> phasesRead;
};

// Swaps the process-wide shared objects for the given ones (null allowed) while it lives.
class ScopedShared {
  public:
    ScopedShared(WanderPath* path, PhaseOscillator* oscillator)
        : savedPath(sharedPath), savedOscillator(sharedOscillator) {
        sharedPath = path;
        sharedOscillator = oscillator;
    }
    ~ScopedShared() {
        sharedPath = savedPath;
        sharedOscillator = savedOscillator;
    }
    ScopedShared(const ScopedShared&) = delete;
    ScopedShared& operator=(const ScopedShared&) = delete;

  private:
    WanderPath* savedPath;
    PhaseOscillator* savedOscillator;
};
