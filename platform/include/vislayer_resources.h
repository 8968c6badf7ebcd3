// How a library built for this layer carries its resources: the build turns the library's
// resource script into a table under this exported name, which LoadLibraryA looks up.
#pragma once

#include <cstddef>

namespace vislayer {

struct EmbeddedResource {
    const char* type;  // a string type ("TGA"), or null when typeId is used
    unsigned typeId;   // an integer type (2 for bitmaps) when type is null
    const char* name;  // a string name, or null when nameId is used
    unsigned nameId;   // an integer name when name is null
    unsigned language; // the language id of the script's LANGUAGE statement (0 when none)
    const unsigned char* data;
    std::size_t size;
};

struct EmbeddedResourceTable {
    const EmbeddedResource* resources;
    std::size_t count;
};

} // namespace vislayer

#define VISLAYER_RESOURCE_TABLE_SYMBOL "vislayerResourceTable"
