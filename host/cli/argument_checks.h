// Mistakes people make on the command line, caught before anything is loaded: the audio
// given where the plug-in belongs, or the Windows build of a plug-in given on Linux.
#pragma once

#include <string>
#include <vector>

namespace vishost {

// Throws InputError with a line that says what to do instead, when `plugin` is an audio or
// video file or a Windows DLL (then naming the Linux plug-in of that name, where one is found).
// The usage it suggests takes the last of `audio` for the plug-in, where one most likely typed it.
void checkPluginArgument(const std::string& plugin, const std::vector<std::string>& audio);

// True when the file starts like a sound or video container that ffmpeg reads (RIFF, FLAC,
// Ogg, MP3, MP4/M4A, Matroska/WebM, ASF/WMA), or has such an extension.
bool looksLikeAudio(const std::string& path);

// True when the file starts with the "MZ" of a Windows executable or DLL.
bool isWindowsLibrary(const std::string& path);

} // namespace vishost
