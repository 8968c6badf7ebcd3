/*
 * Turns BMP bytes into top-down 0x00RRGGBB pixels and writes such pixels out as PNG. The reader
 * loads the whole file, checks signature, header, dimensions and length in that order, and assigns
 * the output image only after they all pass, so a failed read leaves the caller's image unchanged.
 * The writer goes through libpng, whose errors jump back to a single cleanup branch.
 */
#include "bmp_file.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <png.h>

#include "files.h"

namespace {

// Little-endian. The casts to uint8_t stop a signed char from spreading its sign bit, and the top
// byte is widened before its shift so that it cannot overflow an int. The caller must ensure at +
// 3 is inside the string.
std::uint32_t read32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

} // namespace

bool readBmp24(const std::string& path, PixelImage& image, std::string& error) {
    const std::string bytes = vis::test::readFile(path);
    // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers each fixed
    // offset read below.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = path + ": not a BMP file";
        return false;
    }
    const std::uint32_t offset = read32(bytes, 10);
    const std::int32_t width = static_cast<std::int32_t>(read32(bytes, 18));
    const std::int32_t height = static_cast<std::int32_t>(read32(bytes, 22));
    if (read32(bytes, 14) != 40 || read16(bytes, 28) != 24 || read32(bytes, 30) != 0) {
        error = path + ": not an uncompressed 24-bit BMP with a 40-byte header";
        return false;
    }
    // A negative height marks a top-down BMP and is refused here. The upper limit also keeps the
    // size arithmetic below small.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        error = path + ": unexpected size";
        return false;
    }
    // Rows are padded to a multiple of four bytes: width 335 gives 1005, stored as 1008; width 5
    // gives 15, stored as 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // The offset is compared first, because the unsigned subtraction would wrap if it exceeded the
    // file size.
    if (offset > bytes.size() || bytes.size() - offset < rowBytes * height) {
        error = path + ": pixel rows run past the end of the file";
        return false;
    }
    image = PixelImage(width, height);
    for (int y = 0; y < height; ++y) {
        const std::size_t row = offset + rowBytes * (height - 1 - y); // rows are stored bottom-up
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + row + x * 3);
            // The file stores blue, green, red.
            image.pixels[static_cast<std::size_t>(y) * width + x] = p[2] << 16 | p[1] << 8 | p[0];
        }
    }
    return true;
}

bool writePng(const std::string& path, const PixelImage& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by longjmp to this point. A null png leaves info null, so the jump
    // buffer of a null pointer is not touched.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.at(x, y);
            row[x * 3] = p >> 16 & 0xff;
            row[x * 3 + 1] = p >> 8 & 0xff;
            row[x * 3 + 2] = p & 0xff;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    return std::fclose(file) == 0;
}
