#include "demo_piece.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vishost {

namespace {

constexpr double tau = 2.0 * std::numbers::pi;
constexpr double beatSeconds = 0.5; // 120 beats per minute, 15 bars of four
constexpr int beatsPerBar = 4;

// Roots and triads of the four-bar progression A minor, F, C, G (Hz).
constexpr double bassRoots[4] = {55.00, 43.65, 65.41, 49.00};
constexpr double chordNotes[4][3] = {{220.00, 261.63, 329.63},
                                     {174.61, 220.00, 261.63},
                                     {261.63, 329.63, 392.00},
                                     {196.00, 246.94, 293.66}};

double kick(double t) {
    if (t < 0 || t > 0.4) return 0;
    // Pitch falls from 150 to 45 Hz: the phase is the integral of the falling frequency.
    const double phase = tau * (45.0 * t + 105.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
    return std::sin(phase) * std::exp(-t / 0.12);
}

double bass(double t, double frequency) {
    if (t < 0) return 0;
    double sum = 0;
    for (int h = 1; h <= 6; ++h) sum += std::sin(tau * frequency * h * t) / h;
    return sum * std::exp(-t / 0.18) * std::min(1.0, t / 0.005);
}

double chord(double t, const double (&notes)[3], double length) {
    if (t < 0 || t > length) return 0;
    const double envelope = std::min(1.0, t / 0.08) * std::min(1.0, (length - t) / 0.15);
    double sum = 0;
    for (double f : notes)
        sum += std::sin(tau * f * t) + 0.3 * std::sin(tau * 2 * f * t) +
               0.15 * std::sin(tau * 3 * f * t);
    return sum * envelope / 3.0;
}

} // namespace

DemoPiece::DemoPiece() : noise(0x2545F491u) {}

std::size_t DemoPiece::read(std::span<float> block) {
    const std::int64_t frames = static_cast<std::int64_t>(demoSeconds * demoSampleRate);
    const double barSeconds = beatSeconds * beatsPerBar;
    std::size_t made = 0;
    for (; made < block.size() / 2 && next < frames; ++made, ++next) {
        const double t = static_cast<double>(next) / demoSampleRate;
        const int bar = static_cast<int>(t / barSeconds);
        const double inBar = t - bar * barSeconds;
        const double inBeat = std::fmod(t, beatSeconds);
        const double inEighth = std::fmod(t, beatSeconds / 2);
        const int chordIndex = bar % 4;
        const bool groove = bar >= 2 && bar < 14; // kick, bass and hats after a two-bar intro

        double left = 0, right = 0;
        const double c = 0.22 * chord(inBar, chordNotes[chordIndex], barSeconds);
        left += c * 0.8;
        right += c * 1.2;

        if (groove) {
            const double k = 0.9 * kick(inBeat);
            left += k;
            right += k;
            const double b =
                0.35 * bass(inEighth, bassRoots[chordIndex] * (inBeat >= 0.25 ? 2 : 1));
            left += b;
            right += b;
        }

        // Hats: high-passed noise on the off-beat eighths, an open hat on the last of each bar.
        noise = noise * 1664525u + 1013904223u; // a fixed generator: the same hats every run
        const double white =
            static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        const double highPassed = white - hatPrevious;
        hatPrevious = white;
        hatState = 0.6 * hatState + 0.4 * highPassed;
        if (groove) {
            const bool offBeat = inBeat >= beatSeconds / 2;
            const bool open = offBeat && inBar >= 3.5 * beatSeconds;
            const double decay = open ? 0.12 : 0.03;
            const double h = offBeat ? 0.25 * std::exp(-inEighth / decay) * hatState : 0;
            left += h * 0.7;
            right += h * 1.1;
        }

        // A log sweep over 20 Hz – 18 kHz every four bars, panned from left to right.
        const double sweepT = std::fmod(t, 4 * barSeconds) / (4 * barSeconds);
        const double sweepHz = 20.0 * std::pow(900.0, sweepT);
        sweepPhase = std::fmod(sweepPhase + tau * sweepHz / demoSampleRate, tau);
        const double s = 0.12 * std::sin(sweepPhase) * std::min(1.0, (1 - sweepT) * 20);
        left += s * (1 - sweepT);
        right += s * sweepT;

        // Fade in over the first half second, out over the last two.
        const double fade = std::min({1.0, t / 0.5, (demoSeconds - t) / 2.0});
        block[made * 2] = static_cast<float>(std::tanh(left) * fade);
        block[made * 2 + 1] = static_cast<float>(std::tanh(right) * fade);
    }
    return made;
}

StereoAudio synthesiseDemoPiece() {
    StereoAudio audio;
    audio.sampleRate = demoSampleRate;
    audio.samples.resize(static_cast<std::size_t>(demoSeconds * demoSampleRate) * 2);
    DemoPiece piece;
    piece.read(audio.samples);
    return audio;
}

} // namespace vishost
