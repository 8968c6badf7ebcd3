// Whole files for tests to compare and search. Standard C++ only: the Windows-names suites use
// it under Wine too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vis::test {

// The whole content of a file, byte for byte; empty when it cannot be read, and what came
// before a read error (a /proc file whose process has just ended) when one stops it.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf(); // sets failbit on a read error instead of throwing it
    return content.str();
}

// The same as bytes, for formats read by offset (BMP, TGA, raw frames).
inline std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

// The names in `folder`, sorted; none when it cannot be listed.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vis::test
