// Open files (descriptors) a run needs: the sound, the outputs, the plug-in's
// libraries, the sound server and the display all hold some, and running out mid-run shows up
// as whichever of them failed first.
#pragma once

namespace vishost {

// The fewest free descriptors a run is started with: an export of a video takes about 13 more
// than the 7 open when it starts, the live view more.
constexpr long minimumDescriptors = 48;

// Raises the soft limit on open files to the hard one. Throws InputError, saying the limit and
// how to raise it, when even that leaves fewer than minimumDescriptors free.
void ensureDescriptorRoom();

} // namespace vishost
