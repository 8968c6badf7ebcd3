// The probe's side of the OpenGL call log: the plug-in DLL's imports from opengl32.dll and
// glu32.dll, and its SwapBuffers, pointed at functions that log each call and pass it on.
#pragma once

#include <windows.h>

#include <string>

// Starts logging into the file; the error text is empty on success. It fails when the DLL
// imports a gl or glu function that is not logged, so that a log always holds every call.
std::string startGlLog(HMODULE plugin, const std::string& path);
// Closes the log; false when it could not be written completely.
bool finishGlLog();
