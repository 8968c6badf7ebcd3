// Loading vis_orlavo as the player does: a private copy of the library in a folder of its own
// (so its settings file and process-wide state are this session's alone), the header and the
// module, and a "player" window to own the plug-in's window.
#pragma once

#include <windows.h>

#include <string>

#include "vis_contract.h"

struct PluginSession {
    std::string folder;      // the temporary folder holding the copy
    std::string libraryPath; // the copy itself
    HMODULE library = nullptr;
    VisHeader* header = nullptr;
    VisModule* module = nullptr;
    HWND player = nullptr;

    // False with a reason when any step fails.
    bool open(std::string& error);
    // Releases what open acquired and removes the folder.
    void close();

    std::string settingsPath() const { return folder + "/plugin.ini"; }
    // The plug-in's window: the one the player's window owns; null when there is none.
    HWND pluginWindow() const;
};
