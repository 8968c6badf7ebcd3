// The clock the plug-ins' C runtime reads: fixed by the host for repeatable runs, or real.
#include <vislayer.h>

#include <atomic>
#include <ctime>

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
    const std::int64_t now = fixed != none ? fixed : static_cast<std::int64_t>(std::time(nullptr));
    lastRead = now;
    return now;
}

} // namespace vislayer
