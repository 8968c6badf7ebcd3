// What an installed tree holds, for the install and package suites.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vis::test {

// Every file below `root` (links too, folders not), as sorted paths relative to it.
inline std::vector<std::string> filesBelow(const std::filesystem::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The files an installed tree must hold below its prefix, and nothing else: the program, our
// libraries, the plug-ins, the README with the pictures in `docs`, and the manual page when
// help2man was there to write it.
inline std::vector<std::string> installedFiles(const std::filesystem::path& docs, bool manual) {
    std::vector<std::string> files = {
        "bin/vishost",
        "lib/vishost/libviscrt.so",
        "lib/vishost/libvislayer.so",
        "lib/vishost/plugins/vis_orlavo.so",
        "lib/vishost/plugins/vis_zephrin.so",
        "share/doc/vishost/README.md",
    };
    if (manual) files.push_back("share/man/man1/vishost.1.gz");
    for (const auto& entry : std::filesystem::directory_iterator(docs))
        if (entry.path().extension() == ".webp")
            files.push_back("share/doc/vishost/docs/" + entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace vis::test
