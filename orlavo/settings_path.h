// Building the settings file's path from the library's file name, within a fixed buffer.
#pragma once

#include <cstddef>

constexpr std::size_t settingsPathSize = 260;
extern const char settingsFileName[]; // "plugin.ini"

// Cuts the zero-terminated file name in `path` (a buffer of `size` characters) right after its
// last path separator, backslash or slash (a name without one becomes empty), and appends
// settingsFileName. When that does not fit with its terminating zero, the buffer is left
// holding an empty text and the result is false; nothing is ever written past `size`.
bool replaceFileNameWithSettings(char* path, std::size_t size);
