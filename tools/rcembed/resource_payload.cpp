/*
 * Loads files into memory and converts a bitmap file to the form a bitmap resource has, which
 * begins at the info header. Faults come back as text in the Payload instead of its bytes, so the
 * caller tests the error before using them. The bitmap checks run in order, each making the reads
 * and subtractions after it valid.
 */
#include "resource_payload.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rcembed {
namespace {

constexpr std::size_t fileHeaderSize = 14;

// Little-endian: 36 00 0C 00 gives 0x000C0036. The top byte is widened before the shift because a
// value of 0x80 or more would not fit an int. The caller must ensure that at + 3 is inside the
// vector.
std::uint32_t read32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t read16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

Payload failure(std::string reason) {
    return Payload{{}, std::move(reason)};
}

} // namespace

Payload readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failure(std::string("cannot be read: ") + std::strerror(errno));
    Payload payload;
    payload.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return failure("read error");
    return payload;
}

Payload bitmapPayload(const std::vector<unsigned char>& file) {
    // The file header, then at least the 4-byte size of the info header that follows.
    if (file.size() < fileHeaderSize + 4) return failure("not a bitmap: the file is too short");
    if (file[0] != 'B' || file[1] != 'M') return failure("not a bitmap: no \"BM\" signature");
    std::uint32_t declaredSize = read32(file, 2);
    std::uint32_t pixelOffset = read32(file, 10);
    std::uint32_t infoSize = read32(file, fileHeaderSize);
    // Only a declared size beyond the file is refused; with a smaller one, the extra bytes stay in
    // the payload.
    if (declaredSize > file.size())
        return failure("bitmap truncated: the header says " + std::to_string(declaredSize) +
                       " bytes, the file has " + std::to_string(file.size()));
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
        infoSize != 124)
        return failure("bitmap info header of unknown size " + std::to_string(infoSize));
    if (fileHeaderSize + infoSize > file.size())
        return failure("bitmap truncated inside its info header");
    // The upper bound also keeps file.size() - pixelOffset below from wrapping around.
    if (pixelOffset < fileHeaderSize + infoSize || pixelOffset > file.size())
        return failure("bitmap pixel offset " + std::to_string(pixelOffset) +
                       " lies outside the file");
    // The 12-byte header lays out its fields differently, so it skips these checks. From 40 bytes
    // on, the file has at least 54, which covers the reads up to offset 33.
    if (infoSize >= 40) {
        std::int32_t width = static_cast<std::int32_t>(read32(file, 18));
        std::int32_t height = static_cast<std::int32_t>(read32(file, 22));
        std::uint16_t bitCount = read16(file, 28);
        std::uint32_t compression = read32(file, 30);
        if (width <= 0 || height == 0 || height == INT32_MIN)
            return failure("bitmap of invalid size " + std::to_string(width) + " x " +
                           std::to_string(height));
        // Uncompressed rows (BI_RGB, BI_BITFIELDS) must all be present: each row is padded to
        // 4 bytes. In 64 bits neither product can overflow (width, height < 2^31, bits <= 32).
        if (compression == 0 || compression == 3) {
            if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 &&
                bitCount != 24 && bitCount != 32)
                return failure("bitmap with " + std::to_string(bitCount) + " bits per pixel");
            // Rounds the bits up to whole 32-bit units: 335 pixels of 24 bits are 8040 bits, (8040
            // + 31) / 32 = 252 units, so 1008 bytes.
            std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
            // A negative height marks rows stored from the top down; its magnitude is the row
            // count.
            std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
            if (rowBytes * rows > file.size() - pixelOffset)
                return failure("bitmap truncated: " + std::to_string(rowBytes * rows) +
                               " bytes of pixels expected, " +
                               std::to_string(file.size() - pixelOffset) + " present");
        }
    }
    // Everything after the file header is copied unchanged: info header, any colour table and
    // pixels.
    return Payload{{file.begin() + fileHeaderSize, file.end()}, {}};
}

} // namespace rcembed
