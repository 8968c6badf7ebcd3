#include "process_usage.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

int entriesIn(const char* folder) {
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1; // the folder's own descriptor, open while it is read
}

int linesIn(const char* file) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

} // namespace

ProcessUsage processUsage() {
    ProcessUsage usage;
    struct mallinfo2 info = mallinfo2();
    usage.heapBytes = info.uordblks + info.hblkhd;
    usage.openFiles = entriesIn("/proc/self/fd");
    usage.mappings = linesIn("/proc/self/maps");
    // Freed memory the allocator still holds would count as resident: hand it back first.
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    usage.residentBytes = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return usage;
}
