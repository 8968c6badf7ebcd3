/*
 * Recognises a wrong file given in the plug-in's place and turns the mistake into an InputError
 * that names a command or file to use instead. checkPluginArgument is the entry: it tests for a
 * Windows library first, then for audio, and returns quietly when neither fits. The audio test
 * asks the extension before the bytes, so a known extension decides without opening the file. No
 * state is kept between calls.
 */
#include "argument_checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "errors.h"
#include "render/plugin_search.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

// The first bytes of a file; fewer when it is shorter or unreadable.
std::string head(const std::string& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // gcount is what read really delivered: a shorter file gives a shorter string, an unreadable
    // one an empty string. Callers must therefore test the size before they index.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

std::string lowerExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 could become.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The .so of a plug-in built from the same sources: the name that finds it and where it lies,
// or the build tree's usual place when no plug-in folder holds it.
std::string linuxPluginFor(const std::string& dll) {
    std::string name = fs::path(dll).stem().string();
    try {
        // For /x/vis_orlavo.dll the search gets "vis_orlavo"; the prefix is cut only afterwards,
        // for the shorter name in the suggestion. An InputError here only means that no such
        // plug-in was found, so it becomes the fallback path.
        const std::string path = findPlugin(name, pluginFolders());
        if (name.starts_with("vis_")) name.erase(0, 4);
        return "vishost " + name + " (" + path + ")";
    } catch (const InputError&) {
        return "build/plugins/" + name + ".so";
    }
}

} // namespace

bool looksLikeAudio(const std::string& path) {
    static const std::array<const char*, 16> extensions = {
        ".wav",  ".flac", ".mp3", ".ogg", ".oga",  ".opus", ".m4a", ".aac",
        ".alac", ".wma",  ".mp4", ".mkv", ".webm", ".aiff", ".aif", ".mka"};
    const std::string extension = lowerExtension(path);
    for (const char* known : extensions)
        if (extension == known) return true;
    const std::string bytes = head(path, 12);
    auto startsWith = [&bytes](const char* magic, std::size_t at = 0) {
        const std::size_t length = std::strlen(magic);
        // The size test comes first, so a short file simply fails to match. The length comes from
        // strlen, so a magic must not contain a zero byte.
        return bytes.size() >= at + length && bytes.compare(at, length, magic) == 0;
    };
    // An MPEG audio frame starts with eleven set bits: 0xFF, then the top three bits of the next
    // byte. FF FB passes, since FB & E0 is E0.
    const bool mpegFrame = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                           (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
    return startsWith("RIFF") || startsWith("fLaC") || startsWith("OggS") || startsWith("ID3") ||
           startsWith("ftyp", 4) || startsWith("\x1A\x45\xDF\xA3") ||
           startsWith("\x30\x26\xB2\x75") || startsWith("FORM") || mpegFrame;
}

bool isWindowsLibrary(const std::string& path) {
    return head(path, 2) == "MZ";
}

void checkPluginArgument(const std::string& plugin, const std::vector<std::string>& audio) {
    std::error_code error;
    if (!fs::is_regular_file(plugin, error)) return; // the loader says what is wrong
    if (isWindowsLibrary(plugin))
        throw InputError(plugin +
                         ": a Windows DLL; on Linux use the .so built from the same "
                         "sources: " +
                         linuxPluginFor(plugin));
    if (looksLikeAudio(plugin)) {
        // For "vishost a.mp3 b.mp3 orlavo" the plug-in is a.mp3 and audio holds b.mp3 and orlavo,
        // so the line reads "vishost orlavo a.mp3 b.mp3". The loop leaves out the last entry,
        // already used, and its i + 1 form stays right when audio is empty.
        std::string usage = "vishost " + (audio.empty() ? "PLUGIN" : audio.back()) + " " + plugin;
        for (std::size_t i = 0; i + 1 < audio.size(); ++i) usage += " " + audio[i];
        throw InputError(plugin + " looks like audio, and the plug-in comes first: " + usage);
    }
}

} // namespace vishost
