// The clock the plug-ins' C runtime reads: fixed by the host for repeatable runs, or real.
#include <vislayer.h>

#include <atomic>
#include <chrono>

namespace {

// Seconds are never negative here, so -1 stands for "none".
constexpr std::int64_t none = -1;
std::atomic<std::int64_t> fixedSeconds{none};
std::atomic<std::int64_t> lastRead{none};

std::optional<std::int64_t> present(std::int64_t value) {
    return value == none ? std::nullopt : std::optional<std::int64_t>(value);
}

} // namespace

namespace vislayer {

void setPluginClock(std::optional<std::int64_t> seconds) {
    fixedSeconds = seconds && *seconds >= 0 ? *seconds : none;
    lastRead = none;
}

std::optional<std::int64_t> pluginClockRead() {
    return present(lastRead);
}

std::int64_t readPluginClock() {
    const std::int64_t fixed = fixedSeconds;
    // Not time(): where the plug-ins' runtime is linked into one program with this (a page),
    // time() is that runtime's own, which calls here.
    const std::int64_t now = fixed != none
                                 ? fixed
                                 : std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    lastRead = now;
    return now;
}

} // namespace vislayer
