// A plug-in loaded as the player loads it: a private copy of the library in a folder of its own
// (its settings file and process-wide state are this session's alone), its header, one module
// with the player's window and the library instance filled in.
#pragma once

#include <windows.h>

#include <string>

#include "vis_contract.h"

struct PluginSession {
    std::string folder;
    std::string libraryPath;
    HMODULE library = nullptr;
    VisHeader* header = nullptr;
    VisModule* module = nullptr;
    HWND player = nullptr;

    // Copies and loads `sourcePath`, picks module `moduleIndex` and opens a player window.
    // False, with a reason, when any step fails.
    bool open(const std::string& sourcePath, int moduleIndex, std::string& error);
    // Unloads the library, closes the player window, drops posted messages, removes the folder.
    void close();

    std::string settingsPath() const { return folder + "/plugin.ini"; }
    // The plug-in's window: the one the player's window owns; null when there is none.
    HWND pluginWindow() const;
};

// Removes every message waiting in the calling thread's queue (quit requests of destroyed
// windows, say), so that one run starts where the last one left nothing.
void drainMessages();
