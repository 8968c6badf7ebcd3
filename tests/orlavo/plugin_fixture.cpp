/*
 * Loads a private copy of the plug-in library, fetches its module and gives it a parent window,
 * then undoes all of it. open returns at the first failure without cleaning up, leaving in the
 * members whatever it had acquired. close tests those members one by one, so it can also follow a
 * partial open. pluginWindow recognises the plug-in's window by its owner, the player window that
 * open creates.
 */
#include "plugin_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "vislayer.h"

namespace {

const char playerClassName[] = "OrlavoTestPlayer";

} // namespace

bool PluginSession::open(std::string& error) {
    char pattern[] = "/tmp/orlavo_session_XXXXXX";
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    if (mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary folder";
        return false;
    }
    folder = pattern;
    libraryPath = folder + "/vis_orlavo.so";
    std::error_code code;
    std::filesystem::copy_file(ORLAVO_PLUGIN_PATH, libraryPath, code);
    if (code) {
        error = "cannot copy " + std::string(ORLAVO_PLUGIN_PATH) + ": " + code.message();
        return false;
    }
    library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        error = "LoadLibraryA failed with " + std::to_string(GetLastError());
        return false;
    }
    // FARPROC is the generic function pointer; the export's real type is known here.
    auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, VIS_EXPORT_NAME)));
    if (getHeader == nullptr) {
        error = "no export " VIS_EXPORT_NAME;
        return false;
    }
    header = getHeader();
    module = header != nullptr ? header->getModule(0) : nullptr;
    if (module == nullptr) {
        error = "no module 0";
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
    // The module gets its parent window and instance before open returns, so both are set when a
    // caller runs init.
    module->parentWindow = player;
    module->instance = library;
    return true;
}

void PluginSession::close() {
    // The player goes before the library is freed: destroying an owner also destroys the windows
    // it owns, and their window procedure may be code in the library.
    if (player != nullptr) DestroyWindow(player);
    player = nullptr;
    if (library != nullptr) FreeLibrary(library);
    library = nullptr;
    // Both pointers were obtained from the library and must not outlive it.
    header = nullptr;
    module = nullptr;
    // Drop what the windows' destruction posted, so the next session starts with an empty queue.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
    folder.clear();
}

HWND PluginSession::pluginWindow() const {
    for (HWND window : vislayer::windows())
        if (window != player && GetWindow(window, GW_OWNER) == player) return window;
    return nullptr;
}
