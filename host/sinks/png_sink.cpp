/*
 * Writes frames as 8-bit RGB PNG files through libpng. In folder mode each frame is encoded as it
 * arrives; otherwise the pixels are only copied, and the last copy is encoded when the sink is
 * finished. Both ways share one writer, which turns libpng's errors and the stream's into
 * exceptions. Output goes to a staged place and is committed at the end, so finish() has to be
 * called for a result.
 */
#include "png_sink.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "errors.h"
#include "rgb24.h"

namespace vishost {

namespace fs = std::filesystem;

namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// libpng requires that an error handler does not return. The text is copied into the caller's
// string before the jump, which lands at the setjmp in encode().
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing in here owns a C++ object that needs unwinding.
bool encode(std::FILE* file, const FrameView& view, std::vector<png_byte>& row,
            std::string& error) {
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    if (!writer.png) return false;
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info) return false;
    // A libpng error below comes back here as a second, non-zero return. `writer` is not changed
    // after this point, so its value is still defined then and its destructor can free libpng's
    // structures.
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_init_io(writer.png, file);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(view.width),
                 static_cast<png_uint_32>(view.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer.png, 6);
    png_write_info(writer.png, writer.info);
    for (int y = 0; y < view.height; ++y) {
        const std::uint32_t* source = view.pixels + static_cast<std::size_t>(y) * view.width;
        toRgb24(source, static_cast<std::size_t>(view.width), row.data());
        png_write_row(writer.png, row.data());
    }
    png_write_end(writer.png, writer.info);
    return true;
}

// Encodes `view` into `file` and closes it; throws RuntimeFailure naming `name`.
void writeTo(std::FILE* opened, const FrameView& view, const std::string& name) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    if (!file) throw RuntimeFailure(name + ": " + std::strerror(errno));
    std::vector<png_byte> row(static_cast<std::size_t>(view.width) * 3);
    // Stands if encode() fails before libpng reports anything, when a structure could not be
    // allocated.
    std::string error = "out of memory";
    if (!encode(file.get(), view, row, error))
        throw RuntimeFailure(name + ": " +
                             (std::ferror(file.get()) ? std::strerror(errno) : error));
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
        throw RuntimeFailure(name + ": " + std::strerror(errno));
    // release() keeps the unique_ptr from closing the stream a second time.
    if (std::fclose(file.release()) != 0) throw RuntimeFailure(name + ": " + std::strerror(errno));
}

} // namespace

void writePng(const std::string& path, const FrameView& view) {
    if (view.width <= 0 || view.height <= 0) throw RuntimeFailure(path + ": the frame is empty");
    StagedFile staged(path);
    // fclose in writeTo closes the duplicate, so `staged` still has its own descriptor open for
    // the commit.
    writeTo(fdopen(dup(staged.fd()), "wb"), view, path);
    staged.commit();
}

PngSink::PngSink(std::string p, Mode m) : path(std::move(p)), mode(m) {}

void PngSink::frame(const FrameView& view) {
    if (index == 0) sweepStaleTemporaries(fs::path(finalPathOf(path)).parent_path().string());
    if (mode == Mode::folder) {
        if (!folder) folder.emplace(path);
        char name[32];
        std::snprintf(name, sizeof name, "%06lld.png", index++);
        const std::string file = (fs::path(folder->where()) / name).string();
        writeTo(std::fopen(file.c_str(), "wbx"), view, folder->path() + "/" + name);
        return;
    }
    width = view.width;
    height = view.height;
    // Copied because the frame is encoded only in finish(), after this call has returned; each
    // frame replaces the one before.
    last.assign(view.pixels, view.pixels + static_cast<std::size_t>(width) * height);
    ++index;
}

void PngSink::finish() {
    if (index == 0) throw RuntimeFailure(path + ": no frame was rendered; nothing was written");
    if (mode == Mode::folder)
        folder->commit();
    else
        writePng(path, {width, height, last.data()});
}

} // namespace vishost
