#include "motion/delay_line.h"

void DelayLine::setLength(int n) {
    // The ring lives inside the object: a length outside 1 … capacity would index past it.
    if (n < 1) n = 1;
    if (n > capacity) n = capacity;
    length = n;
    for (int i = 0; i < n; ++i) slots[i] = 0.0f;
    clear();
}

void DelayLine::push(float value) {
    ++newestIndex;
    if (newestIndex == length) newestIndex = 0;
    slots[newestIndex] = value;
}

float DelayLine::read() const {
    return newestIndex == length - 1 ? slots[0] : slots[newestIndex + 1];
}
