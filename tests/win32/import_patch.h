// Replacing entries of a loaded module's import address table: the probe's way to see and
// steer what a plug-in DLL calls in the system libraries, without touching the DLL's file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The names the module imports from the library (case-insensitive), in table order.
std::vector<std::string> importedNames(HMODULE module, const char* library);

// Points the module's import of library!function at replacement; the previous target is
// stored in *original. False when the module does not import that function.
bool patchImport(HMODULE module, const char* library, const char* function, void* replacement,
                 void** original);
