/*
 * Lifts the process's soft descriptor limit to the hard one, then subtracts the entries found in
 * /proc/self/fd and throws InputError when too few remain. A limit that cannot be read, or is
 * infinite, passes without a count.
 */
#include "descriptor_room.h"

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "errors.h"

namespace vishost {

namespace {

// Descriptors open now (those inherited from the caller included); 0 when /proc cannot say.
long openDescriptors() {
    std::error_code error;
    long count = 0;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++count;
    // Listing the folder takes a descriptor that is listed too: 8 entries mean 7 open.
    return count > 0 ? count - 1 : 0; // the iterator's own
}

} // namespace

void ensureDescriptorRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed: the check needs the limit in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Cast to long, infinity would turn negative and refuse the run.
    if (limit.rlim_cur == RLIM_INFINITY) return;
    const long allowed = static_cast<long>(limit.rlim_cur);
    const long open = openDescriptors();
    if (allowed - open >= minimumDescriptors) return;
    throw InputError("only " + std::to_string(allowed) +
                     " files may be open at once (ulimit -n), " + std::to_string(open) +
                     " are open already and a run needs " + std::to_string(minimumDescriptors) +
                     " more: descriptors would run out; raise the limit (ulimit -n 1024)");
}

} // namespace vishost
