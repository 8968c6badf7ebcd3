// The records and the single export through which the player finds and drives a
// visualisation library. Both plug-ins hold one VisHeader and their VisModule
// records as initialised process-wide data.
#pragma once

#include <cstddef>

#include <windows.h>

#include "spectrum_size.h"

struct VisModule;

struct VisHeader {
    int version; // always visHeaderVersion
    const char* description;
    VisModule*(__cdecl* getModule)(int index);
};

struct VisModule {
    const char* description; // module name, window title
    HWND parentWindow;       // written by the player before init
    HINSTANCE instance;      // written by the player before init
    int sampleRate;          // 0; not read
    int channelCount;        // 0; not read
    int latencyMs;
    int delayMs;
    int spectrumChannels;
    int waveformChannels;
    unsigned char spectrumData[spectrumChannelCount][spectrumLength]; // channel 0, then 1
    unsigned char waveformData[spectrumChannelCount][spectrumLength]; // not read
    void(__cdecl* config)(VisModule* module);
    int(__cdecl* init)(VisModule* module); // 0 on success, 1 after a failure was shown
    int(__cdecl* render)(VisModule* module);
    void(__cdecl* quit)(VisModule* module);
    void* userData;
};

constexpr int visHeaderVersion = 0x101;

using VisGetHeaderFunction = VisHeader*(__cdecl*)();

// The player looks the export up by this exact, undecorated name.
#define VIS_EXPORT_NAME "winampVisGetHeader"

#if defined(_WIN32)
#define VIS_EXPORT extern "C" __declspec(dllexport)
#else
#define VIS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VIS_EXPORT VisHeader* __cdecl winampVisGetHeader();

// The player reads these records by offset: on a 32-bit build their layout must match.
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(VisHeader) == 12, "VisHeader is three 32-bit fields");
static_assert(offsetof(VisModule, latencyMs) == 20);
static_assert(offsetof(VisModule, spectrumData) == 36, "spectrumData starts at byte 36");
static_assert(offsetof(VisModule, waveformData) == 36 + spectrumFrameBytes);
static_assert(offsetof(VisModule, config) == 36 + 2 * spectrumFrameBytes);
static_assert(offsetof(VisModule, userData) == 36 + 2 * spectrumFrameBytes + 16);
static_assert(sizeof(VisModule) == 36 + 2304 + 20);
#endif
