// Outputs that would destroy what the run reads: `--out v.mp4` over the audio v.mp4, kept
// spectra over the plug-in's library, a folder export over the folder that holds an input.
// Files are compared by device and inode, so that links and other spellings of a name count.
#pragma once

#include <string>
#include <vector>

namespace vishost {

// A file the run reads and what it is to the user ("the audio", "the plug-in").
struct RunInput {
    std::string role;
    std::string path; // "-": standard input
};

// A file or folder the run writes, and the option that named it.
struct RunOutput {
    std::string option; // "--out", "--spectrum-out"
    std::string path;   // "-": standard output
    bool folder = false;
};

// Throws InputError, in one line, when an output is one of `inputs` or would replace a folder
// holding one. Inputs that do not exist (or cannot be looked at) are passed over.
void refuseOutputsOverInputs(const std::vector<RunOutput>& outputs,
                             const std::vector<RunInput>& inputs);

// The program and every library loaded into this process (the plug-in, the layer and what
// they load), as inputs.
std::vector<RunInput> loadedCode();

} // namespace vishost
