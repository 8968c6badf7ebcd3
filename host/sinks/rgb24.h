// The window's pixels, 0x00RRGGBB, as packed RGB24 bytes: what raw and PNG outputs store. One
// routine for every sink, at the widest vector width the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vishost {

// Writes exactly 3 × count bytes R, G, B to out, the best implementation this machine has.
void toRgb24(const std::uint32_t* pixels, std::size_t count, unsigned char* out);

// One implementation of the conversion, by name.
struct Rgb24Converter {
    const char* name;
    void (*convert)(const std::uint32_t* pixels, std::size_t count, unsigned char* out);
};

// Every implementation this processor can run, plain code first; toRgb24 uses the last.
const std::vector<Rgb24Converter>& rgb24Converters();

} // namespace vishost
