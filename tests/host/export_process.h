// What the export suites look at around a vishost run (a ProgramProcess in a group of its own):
// the processes it started and the files they hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "program_process.h"

namespace vishost::test {

using vis::test::ProgramLaunch;
using vis::test::ProgramProcess;

// Processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

// The size of the largest file below `folder` that `pid` holds open, named or not (an unnamed
// temporary shows as "folder/#123 (deleted)"); 0 when there is none.
std::uintmax_t bytesHeldBelow(pid_t pid, const std::string& folder);

// Makes this process the reaper of orphans, so that a killed host's children come here and a
// test can see them end.
void adoptOrphans();

// Reaps `pid` if it is an orphan that came here, and says whether anything of its process
// group is still alive after `limit`.
bool groupOutlives(pid_t pid, std::chrono::milliseconds limit);

} // namespace vishost::test
