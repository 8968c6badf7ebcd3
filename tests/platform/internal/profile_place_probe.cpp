// A library whose code asks for profile files in the place tests: copied into folders of
// different owners, it stands for a plug-in there.
extern "C" __attribute__((visibility("default"))) const void* probeAddress() {
    return reinterpret_cast<const void*>(&probeAddress);
}
