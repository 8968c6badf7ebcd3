// rcembed <script.rc> <out.cpp> [<out.d>]: embeds the resources a script names, and lists the
// files it read in a make-style dependency file for the build. Any fault in the script or its
// files stops the build with "script:line: reason"; the outputs are then left alone.
#include "rc_script.h"
#include "resource_payload.h"
#include "table_source.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& where, const std::string& reason) {
    std::cerr << where << ": " << reason << "\n";
    return 1;
}

// Writes beside the target and renames, so that an interrupted run leaves no half file.
bool writeAtomically(const std::filesystem::path& out, const std::string& text) {
    std::filesystem::path temporary = out;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file.write(text.data(), static_cast<std::streamsize>(text.size())) || !file.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, out, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

// A path in a dependency file: blanks, '#' and '$' escaped as make reads them.
std::string dependencyPath(const std::filesystem::path& path) {
    std::string result;
    for (char c : std::filesystem::absolute(path).lexically_normal().string()) {
        if (c == ' ' || c == '#') result += '\\';
        if (c == '$') result += '$';
        result += c;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: rcembed <script.rc> <out.cpp> [<out.d>]\n";
        return 2;
    }
    const std::string scriptPath = argv[1];
    rcembed::Payload script = rcembed::readFile(scriptPath);
    if (!script.error.empty()) return fail(scriptPath, script.error);
    rcembed::Script parsed = rcembed::parseScript(
        std::string_view(reinterpret_cast<const char*>(script.bytes.data()), script.bytes.size()));
    if (parsed.error)
        return fail(scriptPath + ":" + std::to_string(parsed.error->line), parsed.error->reason);

    const std::filesystem::path folder = std::filesystem::path(scriptPath).parent_path();
    std::vector<rcembed::EmbeddedItem> items;
    std::string dependencies = dependencyPath(argv[2]) + ": " + dependencyPath(scriptPath);
    for (const rcembed::ScriptResource& resource : parsed.resources) {
        std::string where = scriptPath + ":" + std::to_string(resource.line);
        std::filesystem::path file = folder / resource.file;
        dependencies += " \\\n  " + dependencyPath(file);
        rcembed::Payload payload = rcembed::readFile(file.string());
        if (payload.error.empty() && resource.type.isInteger &&
            resource.type.id == rcembed::bitmapType)
            payload = rcembed::bitmapPayload(payload.bytes);
        if (!payload.error.empty()) return fail(where, resource.file + ": " + payload.error);
        items.push_back({resource, std::move(payload.bytes)});
    }
    std::string name = std::filesystem::path(scriptPath).filename().string();
    if (!writeAtomically(argv[2], rcembed::tableSource(name, items)))
        return fail(argv[2], "cannot write the output");
    if (argc == 4 && !writeAtomically(argv[3], dependencies + "\n"))
        return fail(argv[3], "cannot write the dependency file");
    return 0;
}
