// Lengths of time and file sizes as people read them in the host's messages.
#pragma once

#include <cstdint>
#include <string>

namespace vishost {

// "0:05.0", "5:03.2", "1:02:03.0".
std::string clockText(double seconds);

// "812 bytes", "23.4 kB", "23.4 MB", "1.25 GB".
std::string sizeText(std::uintmax_t bytes);

} // namespace vishost
