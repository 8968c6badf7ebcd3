#include "settings_path.h"

#include <cstring>

const char settingsFileName[] = "plugin.ini";

bool replaceFileNameWithSettings(char* path, std::size_t size) {
    if (size == 0) return false;
    const std::size_t length = strnlen(path, size);
    if (length == size) { // not terminated inside the buffer: no trustworthy name
        path[0] = '\0';
        return false;
    }
    // Windows accepts both separators, and on other systems library paths use the slash.
    std::size_t directoryLength = length;
    while (directoryLength > 0 && path[directoryLength - 1] != '\\' &&
           path[directoryLength - 1] != '/')
        --directoryLength;

    const std::size_t nameLength = sizeof(settingsFileName) - 1;
    if (directoryLength + nameLength + 1 > size) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path + directoryLength, settingsFileName, nameLength + 1);
    return true;
}
