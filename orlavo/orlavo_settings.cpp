// The settings file "plugin.ini" beside the library: written at quit, never read back.
#include <cstdio>

#include "orlavo_plugin.h"
#include "settings_path.h"

namespace {

constexpr int savedX = 50;
constexpr int savedY = 50;

void writeInteger(VisModule* module, const char* key, int value, const char* path) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WritePrivateProfileStringA(module->description, key, text, path);
}

} // namespace

bool settingsFilePath(VisModule* module, char* path) {
    path[0] = '\0';
    const DWORD length = GetModuleFileNameA(module->instance, path, settingsPathSize);
    // 0 is a failure and the full size a truncated name: neither names the library's folder.
    if (length == 0 || length >= settingsPathSize) {
        path[0] = '\0';
        return false;
    }
    return replaceFileNameWithSettings(path, settingsPathSize);
}

void saveSettings(VisModule* module) {
    char path[settingsPathSize];
    if (!settingsFilePath(module, path)) return;
    writeInteger(module, "Screen_x", savedX, path);
    writeInteger(module, "Screen_y", savedY, path);
}
