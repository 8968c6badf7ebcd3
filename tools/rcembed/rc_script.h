// The resource script reader: the statements a library's script uses (LANGUAGE, and
// "<name> <type> [memory flags] "<file>"" lines), with comments and preprocessor lines skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rcembed {

// A resource name or type: an integer id, or an uppercased string.
struct ResourceKey {
    bool isInteger = false;
    unsigned id = 0;
    std::string text;

    bool operator==(const ResourceKey&) const = default;
};

inline constexpr unsigned bitmapType = 2;
inline constexpr unsigned rcdataType = 10;

struct ScriptResource {
    ResourceKey name;
    ResourceKey type;
    unsigned language = 0;
    std::string file; // as written in the script, separators turned into '/'
    int line = 0;
};

struct ScriptError {
    int line = 0;
    std::string reason;
};

struct Script {
    std::vector<ScriptResource> resources;
    std::optional<ScriptError> error; // set when the script is malformed; resources then partial
};

// Reads a script's text; the first fault stops reading and is returned with its line.
Script parseScript(std::string_view text);

} // namespace rcembed
