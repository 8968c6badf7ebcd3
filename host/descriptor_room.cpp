#include "descriptor_room.h"

#include <sys/resource.h>

#include <string>

#include "errors.h"

namespace vishost {

void ensureDescriptorRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(minimumDescriptors))
        return;
    throw InputError("only " + std::to_string(limit.rlim_cur) +
                     " files may be open at once (ulimit -n) and a run needs " +
                     std::to_string(minimumDescriptors) +
                     ": descriptors would run out; raise the limit (ulimit -n 1024)");
}

} // namespace vishost
