// The hooks that hear of a module's unloading, apart from the loader so that every build of
// the module service (one that unloads or one that never does) shares them.
#include "module_registry.h"

#include <mutex>
#include <vector>

namespace layer::modules {
namespace {

struct UnloadHooks {
    std::mutex mutex;
    std::vector<UnloadHook> hooks;
};

UnloadHooks& unloadHooks() {
    static UnloadHooks instance;
    return instance;
}

} // namespace

void addUnloadHook(UnloadHook hook) {
    UnloadHooks& h = unloadHooks();
    std::lock_guard lock(h.mutex);
    h.hooks.push_back(hook);
}

void runUnloadHooks(const vislayer::EmbeddedResourceTable& resources) {
    UnloadHooks& h = unloadHooks();
    std::vector<UnloadHook> hooks;
    {
        std::lock_guard lock(h.mutex);
        hooks = h.hooks;
    }
    // Outside the lock: a hook may register another.
    for (UnloadHook hook : hooks) hook(resources);
}

} // namespace layer::modules
