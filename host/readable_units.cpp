/*
 * Formats durations and byte counts as short text, choosing the layout or unit by magnitude.
 */
#include "readable_units.h"

#include <cmath>
#include <cstdio>

namespace vishost {

std::string clockText(double seconds) {
    // Rounding to whole tenths before splitting carries correctly: 59.96 becomes 600 tenths and
    // prints as 1:00.0, not 0:60.0. Zero, negative, NaN and infinite input all print as 0:00.0.
    const long long tenths = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 10) : 0;
    const long long minutes = tenths / 600, hours = minutes / 60;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", hours, minutes % 60,
                      tenths / 10 % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, tenths / 10 % 60,
                      tenths % 10);
    return text;
}

std::string sizeText(std::uintmax_t bytes) {
    char text[32];
    // Units step by 1000, not 1024: 23,400 bytes gives 23.4 kB.
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%ju bytes", bytes);
    else if (bytes < 1'000'000)
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1'000'000'000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

} // namespace vishost
