// The part of GetModuleFileNameA that is the same however modules are found.
#include "layer_state.h"
#include "module_registry.h"

#include <cstring>

namespace layer::modules {

DWORD copyModuleFileName(const std::string& path, LPSTR fileName, DWORD size) {
    if (size == 0 || !fileName) {
        layer::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        layer::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

} // namespace layer::modules
