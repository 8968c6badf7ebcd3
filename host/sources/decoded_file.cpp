/*
 * Hands each read to the AudioDecoder opened in the constructor, and reports damage once per
 * object.
 */
#include "decoded_file.h"

#include <cstdio>

namespace vishost {

DecodedFile::DecodedFile(const std::string& p, int rate) : path(p) {
    decoder.open(path, rate);
}

std::size_t DecodedFile::read(std::span<float> block) {
    const std::size_t got = decoder.read(block);
    // Tested after decoding, so damage this read met is reported straight away.
    if (!warned && !decoder.damage().empty()) {
        warned = true;
        std::fprintf(stderr, "vishost: warning: %s: %s; playing what decodes\n", path.c_str(),
                     decoder.damage().c_str());
    }
    return got;
}

} // namespace vishost
