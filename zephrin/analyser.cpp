/*
 * Turns one frame of channel 0 into a row of touching bars, one per value, and into four meters
 * that span the lowest to the highest level held in each history. The frame is reduced to a single
 * level, which is pushed into the histories before their ranges are read. The meter drawing
 * therefore has to run once per frame, or the history lengths no longer count frames. Both
 * drawings use immediate mode and need a current rendering context.
 */
#include "analyser.h"

#include <windows.h>

#include <GL/gl.h>

#include <cmath>

LevelHistory* meterHistory2 = nullptr;
LevelHistory* meterHistory5 = nullptr;
LevelHistory* meterHistory10 = nullptr;
LevelHistory* meterHistory20 = nullptr;

namespace {

constexpr float barBaseHeight = 0.02f;
constexpr float barStep = 0.01f;              // also the bar's width: neighbours touch
constexpr float levelDivisor = 1.0f / 288.0f; // 0.0034722222 in single precision
constexpr double levelExponent = static_cast<double>(1.2f); // 1.2000000476837158
constexpr float meterStep = 0.045f;
constexpr float meterWidth = 0.03f;
constexpr float meterScale = 1.0f / 30.0f; // 0.033333335 in single precision

} // namespace

float barHeight(unsigned char value) {
    // The base keeps a bar visible for the value 0; 128 gives 0.5 + 0.02 = 0.52.
    return static_cast<float>(value / 256.0 + barBaseHeight);
}

float spectrumLevel(const unsigned char* channel0) {
    int sum = 0;
    for (int i = 0; i < analyserBandLength; ++i) sum += channel0[i];
    // The sum is at most 288 × 255 = 73440, well inside an int. A frame of all 100s sums to 28800,
    // has the mean 100 and gives a level of about 251.2.
    return static_cast<float>(std::pow(sum * static_cast<double>(levelDivisor), levelExponent));
}

void drawSpectrumBars(const unsigned char* channel0) {
    glPushMatrix();
    glTranslatef(-1.5f, -1.4f, -4.0f);
    for (int i = 0; i < analyserBandLength; ++i) {
        const float h = barHeight(channel0[i]);
        const float r = h * 0.5f;
        // The shifts add up from bar to bar, and the first bar is shifted too: its left edge lies
        // at −1.49, the last one's at about 1.38.
        glTranslatef(barStep, 0.0f, 0.0f);
        glBegin(GL_QUADS);
        glColor3f(r, 0.0f, 0.0f);
        glVertex3f(barStep, h, 0.0f);
        glColor3f(1.0f, 1.0f, 0.0f);
        glVertex3f(barStep, 0.0f, 0.0f);
        glColor3f(1.0f, 1.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glColor3f(r, 0.0f, 0.0f);
        glVertex3f(0.0f, h, 0.0f);
        glEnd();
    }
    glPopMatrix();
}

void drawLevelMeters(const unsigned char* channel0) {
    LevelHistory* const histories[] = {meterHistory2, meterHistory5, meterHistory10,
                                       meterHistory20};
    const float level = spectrumLevel(channel0);
    // Every meter includes the current frame.
    for (LevelHistory* history : histories)
        if (history) history->push(level);
    glPushMatrix();
    glTranslatef(1.0f, -1.1f, -4.0f);
    for (LevelHistory* history : histories) {
        // The shift comes before the null test, so a missing meter leaves a gap and the others
        // keep their places.
        glTranslatef(meterStep, 0.0f, 0.0f);
        if (!history) continue;
        float min = 0.0f, max = 0.0f;
        history->range(min, max);
        // A level of 30 lies one unit above the baseline. While a history still has unwritten
        // slots their zeros hold the minimum at 0, so the meter stands on the baseline.
        const float a = min * meterScale;
        const float b = max * meterScale;
        glBegin(GL_QUADS);
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertex3f(meterWidth, b, 0.0f);
        glColor3f(1.0f, 1.0f, 0.0f);
        glVertex3f(meterWidth, a, 0.0f);
        glColor3f(1.0f, 1.0f, 0.0f);
        glVertex3f(0.0f, a, 0.0f);
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertex3f(0.0f, b, 0.0f);
        glEnd();
    }
    glPopMatrix();
}
