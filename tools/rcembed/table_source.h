// The C++ source that carries a library's resources: one byte array per resource and the
// exported table that LoadLibraryA looks up. The same input always gives the same text.
#pragma once

#include "rc_script.h"

#include <string>
#include <vector>

namespace rcembed {

struct EmbeddedItem {
    ScriptResource resource;
    std::vector<unsigned char> bytes;
};

// `scriptName` only appears in the leading comment.
std::string tableSource(const std::string& scriptName, const std::vector<EmbeddedItem>& items);

} // namespace rcembed
