// The call journal, fault injection, live-handle counts and the thread's last error, with the
// host/test functions that read and steer them.
#include "layer_state.h"

#include <vislayer.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace layer {
namespace {

// A fault tied to one function. Each entry keeps its own tally in `seen`, so two faults on the
// same function count independently, each from the moment it was set.
struct NamedFault {
    std::string function;
    DWORD error;
    int occurrence; // which call of the function, counted from when the fault was set
    bool sticky;
    int seen = 0;
};

struct IndexedFault {
    unsigned long long target; // the fallible-call count at which it fires
    DWORD error;
    bool sticky;
};

constexpr std::size_t maxRecordedFallibleCalls = 1 << 16;

// Function names are string literals, so the journal and the record of fallible calls keep
// pointers: a long run records millions of calls.
struct State {
    std::mutex mutex;
    std::vector<const char*> journal;
    std::vector<const char*> fallibleCalls;
    unsigned long long fallibleCount = 0;
    std::vector<NamedFault> namedFaults;
    std::vector<IndexedFault> indexedFaults;
    // Mirrors whether either fault list has entries, so that a call with no fault set skips the
    // scan in faultFires.
    std::atomic<bool> anyFault{false};
    // One counter per HandleKind, indexed by the enumerator's value; a new kind needs a larger
    // array.
    std::array<std::atomic<int>, 6> live{};
};

State& state() {
    static State instance;
    return instance;
}

thread_local DWORD lastError = ERROR_SUCCESS;
// A depth rather than a flag, so that an inner NestedCalls ending does not switch recording back
// on while an outer one still exists.
thread_local int nesting = 0;

// Decides whether the current fallible call fails; called with the mutex held.
bool faultFires(State& s, const char* function, DWORD& error) {
    bool fires = false;
    for (auto it = s.namedFaults.begin(); it != s.namedFaults.end();) {
        if (it->function != function) {
            ++it;
            continue;
        }
        // Every matching fault counts the call, even when an earlier one has already fired; the
        // first hit in list order supplies the error, and named faults go before indexed ones.
        ++it->seen;
        bool hit = it->sticky ? it->seen >= it->occurrence : it->seen == it->occurrence;
        if (hit && !fires) {
            fires = true;
            error = it->error;
        }
        // A one-shot fault is used up when its turn comes, even if another fault supplied the
        // error.
        if (hit && !it->sticky) {
            it = s.namedFaults.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.indexedFaults.begin(); it != s.indexedFaults.end();) {
        // The count already includes the current call, because enterFallibleCall increments it
        // first.
        bool hit = it->sticky ? s.fallibleCount >= it->target : s.fallibleCount == it->target;
        if (hit && !fires) {
            fires = true;
            error = it->error;
        }
        if (hit && !it->sticky) {
            it = s.indexedFaults.erase(it);
        } else {
            ++it;
        }
    }
    s.anyFault = !s.namedFaults.empty() || !s.indexedFaults.empty();
    return fires;
}

} // namespace

NestedCalls::NestedCalls() {
    ++nesting;
}

NestedCalls::~NestedCalls() {
    --nesting;
}

// Initialised at compile time, so a call made from another file's static constructor already reads
// a valid flag.
constinit std::atomic<bool> journalOn{false};

void journalCall(const char* function) {
    if (nesting) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Checked again under the mutex, since setJournal may have turned the journal off after
    // enterCall looked.
    if (journalOn) s.journal.push_back(function);
}

bool enterFallibleCall(const char* function) {
    // Leaves before anything is counted, so a nested call does not use up a fault's occurrence.
    if (nesting) return false;
    State& s = state();
    DWORD error = ERROR_SUCCESS;
    bool fires = false;
    {
        std::lock_guard lock(s.mutex);
        if (journalOn) s.journal.push_back(function);
        // Bounded, so that a process running for hours does not grow by a name per call.
        if (s.fallibleCalls.size() < maxRecordedFallibleCalls) s.fallibleCalls.push_back(function);
        // Goes on counting after the list of names is full, so indexed faults still hit their
        // target in a long run.
        ++s.fallibleCount;
        if (s.anyFault) fires = faultFires(s, function, error);
    }
    if (fires) lastError = error;
    return fires;
}

void handleCreated(HandleKind kind) {
    ++state().live[static_cast<std::size_t>(kind)];
}

void handleReleased(HandleKind kind) {
    --state().live[static_cast<std::size_t>(kind)];
}

int liveCount(HandleKind kind) {
    return state().live[static_cast<std::size_t>(kind)];
}

void setLastError(DWORD error) {
    lastError = error;
}

} // namespace layer

DWORD WINAPI GetLastError() {
    layer::enterCall("GetLastError");
    return layer::lastError;
}

void WINAPI SetLastError(DWORD error) {
    layer::enterCall("SetLastError");
    layer::lastError = error;
}

namespace vislayer {

using layer::HandleKind;
using layer::state;

void setJournal(bool on) {
    std::lock_guard lock(state().mutex);
    layer::journalOn = on;
}

// Copies the names into strings under the mutex, so the result does not change as later calls are
// recorded.
std::vector<std::string> journal() {
    std::lock_guard lock(state().mutex);
    return {state().journal.begin(), state().journal.end()};
}

void clearJournal() {
    std::lock_guard lock(state().mutex);
    state().journal.clear();
}

void failCall(const std::string& function, DWORD error, int occurrence, bool sticky) {
    std::lock_guard lock(state().mutex);
    state().namedFaults.push_back({function, error, occurrence < 1 ? 1 : occurrence, sticky});
    state().anyFault = true;
}

// Turns an index relative to now into an absolute count: with 40 calls counted, index 3 gives
// target 43, the third fallible call from here. An index below 1 means the next call.
void failFallibleCall(int index, DWORD error, bool sticky) {
    std::lock_guard lock(state().mutex);
    unsigned long long offset = index < 1 ? 1 : static_cast<unsigned long long>(index);
    state().indexedFaults.push_back({state().fallibleCount + offset, error, sticky});
    state().anyFault = true;
}

std::vector<std::string> fallibleCalls() {
    std::lock_guard lock(state().mutex);
    return {state().fallibleCalls.begin(), state().fallibleCalls.end()};
}

// Also empties the list of fallible calls, but leaves fallibleCount running; targets are computed
// from its current value, so new faults still land correctly.
void clearFaults() {
    std::lock_guard lock(state().mutex);
    state().namedFaults.clear();
    state().indexedFaults.clear();
    state().fallibleCalls.clear();
    state().anyFault = false;
}

// Reads each counter on its own without the mutex, so the totals may not belong to one moment
// while other threads create or release handles.
LiveHandles liveHandles() {
    LiveHandles counts;
    counts.windows = layer::liveCount(HandleKind::Window);
    counts.classes = layer::liveCount(HandleKind::WindowClass);
    counts.deviceContexts = layer::liveCount(HandleKind::DeviceContext);
    counts.bitmaps = layer::liveCount(HandleKind::Bitmap);
    counts.glContexts = layer::liveCount(HandleKind::GlContext);
    counts.libraries = layer::liveCount(HandleKind::Library);
    return counts;
}

} // namespace vislayer
