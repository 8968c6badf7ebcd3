// The bytes a resource carries, as the resource compiler stores them: a file's contents, and
// for a bitmap the .bmp file without its 14-byte file header.
#pragma once

#include <string>
#include <vector>

namespace rcembed {

struct Payload {
    std::vector<unsigned char> bytes;
    std::string error; // empty on success, otherwise the reason
};

// The whole file at `path`.
Payload readFile(const std::string& path);

// The resource bytes of a .bmp file: header and pixels checked, the file header removed.
Payload bitmapPayload(const std::vector<unsigned char>& file);

} // namespace rcembed
