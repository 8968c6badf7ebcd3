// The plug-in's operations and its process-wide state, shared by the module and the renderer.
#pragma once

#include <windows.h>

#include "background_cycle.h"
#include "jet_planner.h"
#include "vis_contract.h"

// ---- Process-wide state; zero at load, never reset except peakTable by init ----
extern HWND pluginWindow;
extern int peakTable[peakTableSize];
extern BackgroundCycle backgroundCycle;

// ---- Module (orlavo_module.cpp) ----
VisModule* __cdecl getModule(int index);
void __cdecl config(VisModule* module);
int __cdecl init(VisModule* module);
void __cdecl quit(VisModule* module);

// ---- Window (orlavo_window.cpp) ----
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Settings (orlavo_settings.cpp) ----
// Fills path (settingsPathSize characters) with the settings file beside the library; false,
// with path empty, when the library's name is unavailable or the path does not fit.
bool settingsFilePath(VisModule* module, char* path);
void saveSettings(VisModule* module);

// ---- Renderer (jet_renderer.cpp) ----
int __cdecl render(VisModule* module);
void drawBackground(VisModule* module);
void drawJets(VisModule* module);
