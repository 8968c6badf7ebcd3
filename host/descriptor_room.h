// Open files (descriptors) a run needs: the sound, the outputs, pipes to ffmpeg, the plug-in's
// libraries, the sound server and the display all hold some, and running out mid-run shows up
// as whichever of them failed first.
#pragma once

namespace vishost {

// The fewest descriptors a run is started with; an export of a video holds about 20.
constexpr long minimumDescriptors = 64;

// Raises the soft limit on open files to the hard one. Throws InputError, saying the limit and
// how to raise it, when even that is below minimumDescriptors.
void ensureDescriptorRoom();

} // namespace vishost
