/*
 * Loads spectrum frames into memory from a file or standard input. readSpectrumFile gathers the
 * bytes in 64 KiB chunks up to a limit, then parseSpectrumFrames checks that they form whole
 * frames and copies them into the result. Bad input ends in an InputError that starts with the
 * source's name.
 */
#include "spectrum_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errors.h"

namespace vishost {

// The frames are held in memory; past this (about 13 hours at 40 fps) the input is refused
// rather than letting an endless pipe exhaust memory.
constexpr std::size_t maxSpectrumBytes = std::size_t{1} << 31;

SpectrumFrames parseSpectrumFrames(std::span<const std::uint8_t> data, const std::string& source) {
    if (data.empty()) throw InputError(source + ": no spectrum frames (the input is empty)");
    if (data.size() % spectrumFrameBytes != 0)
        throw InputError(source + ": " + std::to_string(data.size()) +
                         " bytes is not a whole number of 1152-byte spectrum frames (" +
                         std::to_string(data.size() % spectrumFrameBytes) + " bytes left over)");
    return SpectrumFrames{std::vector<std::uint8_t>(data.begin(), data.end())};
}

SpectrumFrames readSpectrumFile(const std::string& path) {
    const bool useStdin = path == "-";
    const std::string name = useStdin ? "standard input" : path;
    // Owns only a file opened here: for standard input it stays null, so the deleter never runs
    // and stdin is left open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, std::fclose);
    std::FILE* file = stdin;
    if (!useStdin) {
        owned.reset(std::fopen(path.c_str(), "rb"));
        if (!owned) throw InputError(name + ": " + std::strerror(errno));
        file = owned.get();
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        data.insert(data.end(), buffer, buffer + got);
        if (data.size() > maxSpectrumBytes)
            throw InputError(name + ": more than " + std::to_string(maxSpectrumBytes >> 20) +
                             " MiB of spectrum frames; split the input");
        // fread comes back short only at the end of the input or on an error; the ferror check
        // below tells the two apart, so a failed read is not taken for a complete file.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file)) throw InputError(name + ": " + std::strerror(errno));
    return parseSpectrumFrames(data, name);
}

} // namespace vishost
