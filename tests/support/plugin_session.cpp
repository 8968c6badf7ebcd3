/*
 * Sets up and takes down one plug-in session. Opening goes from file copy to library, header,
 * module and player window, each step needing the one before, and stops at the first failure with
 * the earlier results still in the members. Closing checks those members one by one, so it also
 * cleans up after a partly failed open.
 */
#include "plugin_session.h"

#include <cstdlib>
#include <filesystem>

#include "temporary_folder.h"
#include "vislayer.h"

namespace {

const char playerClassName[] = "TestPlayer";

} // namespace

bool PluginSession::open(const std::string& sourcePath, int moduleIndex, std::string& error) {
    folder = vis::test::freshFolder("plugin_session");
    libraryPath = folder + "/" + std::filesystem::path(sourcePath).filename().string();
    std::error_code code;
    std::filesystem::copy_file(sourcePath, libraryPath, code);
    if (code) {
        error = "cannot copy " + sourcePath + ": " + code.message();
        return false;
    }
    library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        error = "LoadLibraryA failed with " + std::to_string(GetLastError());
        return false;
    }
    // The step through a plain void function pointer avoids the compiler's warning about casting
    // between unrelated function types.
    auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, VIS_EXPORT_NAME)));
    header = getHeader != nullptr ? getHeader() : nullptr;
    module = header != nullptr ? header->getModule(moduleIndex) : nullptr;
    if (module == nullptr) {
        error = "no module " + std::to_string(moduleIndex);
        return false;
    }
    WNDCLASSA playerClass = {};
    playerClass.lpfnWndProc = DefWindowProcA;
    playerClass.lpszClassName = playerClassName;
    RegisterClassA(&playerClass); // may exist from an earlier session of this process
    player = CreateWindowExA(0, playerClassName, "Player", 0, 0, 0, 275, 116, nullptr, nullptr,
                             nullptr, nullptr);
    if (player == nullptr) {
        error = "cannot create the player window";
        return false;
    }
    module->parentWindow = player;
    module->instance = library;
    return true;
}

void PluginSession::close() {
    // The player goes before the library, so that a plug-in window destroyed along with its owner
    // still has its procedure loaded.
    if (player != nullptr) DestroyWindow(player);
    player = nullptr;
    UnregisterClassA(playerClassName, nullptr);
    if (library != nullptr) FreeLibrary(library);
    library = nullptr;
    header = nullptr;
    module = nullptr;
    // Draining comes after the window's destruction, which may itself have posted messages.
    drainMessages();
    // The emptied name makes a second close skip the removal.
    if (!folder.empty()) std::filesystem::remove_all(folder);
    folder.clear();
}

HWND PluginSession::pluginWindow() const {
    for (HWND window : vislayer::windows())
        if (window != player && GetWindow(window, GW_OWNER) == player) return window;
    return nullptr;
}

void drainMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}
