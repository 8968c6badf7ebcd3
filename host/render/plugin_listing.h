// vishost --list: a plug-in's header and modules, or those of every plug-in found.
#pragma once

#include <string>

namespace vishost {

// Prints the header of the plug-in at `plugin` and its modules, "INDEX: NAME"; with `plugin`
// empty, the same for every plug-in found by name, each after a line "NAME: PATH". Returns the
// exit code; throws InputError when `plugin` cannot be loaded or no plug-in is found.
int listPlugins(const std::string& plugin);

} // namespace vishost
