/*
 * Writes OpenGL calls as compact binary records and reads them back for comparison or display.
 * Arguments become 64-bit words through glWord or a hash, the writer stores call, count and words,
 * and the reader rebuilds the same values. Writer and reader share the word size and the limit of
 * words per record, so the two must change together. Errors are remembered in a flag: the writer
 * reports them on close, the reader through failed().
 */
#include "gl_call_log.h"

#include <GL/gl.h>

#include <bit>
#include <cstring>
#include <iterator>

namespace {

#define VIS_GL_CALL_NAME(name, parameters, arguments) #name,
// The macro list that makes the enum also makes these names, so a name's index is its GlCall
// value. The last three are typed by hand and must keep the enum's order: the assertion below
// checks only the number.
constexpr const char* callNames[] = {VIS_LOGGED_GL_CALLS(VIS_GL_CALL_NAME) "glGenTextures",
                                     "glTexImage2D", "SwapBuffers"};
#undef VIS_GL_CALL_NAME
static_assert(std::size(callNames) == static_cast<std::size_t>(GlCall::count));

constexpr std::size_t wordBytes = 8;
// The record buffers are sized by this, 128 bytes of words. glTexImage2D has the longest list
// here, nine words.
constexpr std::size_t maxWords = 16; // more than any logged call has

} // namespace

const char* glCallName(std::uint8_t id) {
    return id < std::size(callNames) ? callNames[id] : "?";
}

GlCall glCallByName(const char* name) {
    for (std::size_t i = 0; i < std::size(callNames); ++i)
        if (std::strcmp(callNames[i], name) == 0) return static_cast<GlCall>(i);
    return GlCall::count;
}

std::uint64_t glWord(float value) {
    // The bits are kept, not the value: 1.0f gives 0x3f800000, and 0.0f and -0.0f give different
    // words.
    return std::bit_cast<std::uint32_t>(value);
}

std::uint64_t glWord(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

std::uint64_t glBytesHash(const void* bytes, std::size_t count) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Unsigned overflow wraps, as the hash needs. With a count of zero the pointer is not read, so
    // it may be null.
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001b3u;
    return hash;
}

void writeGlTexImage2D(GlCallWriter& writer, std::uint32_t target, std::int32_t level,
                       std::int32_t internalFormat, std::int32_t width, std::int32_t height,
                       std::int32_t border, std::uint32_t format, std::uint32_t type,
                       const void* pixels) {
    const std::size_t channels = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 0;
    const bool counted = type == GL_UNSIGNED_BYTE && pixels && width > 0 && height > 0;
    // A 2 by 2 RGB image counts as 12 bytes, without row padding. Other formats have zero channels
    // and so hash nothing.
    const std::size_t bytes =
        counted ? channels * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    writer.write(GlCall::glTexImage2D, {glWord(target), glWord(level), glWord(internalFormat),
                                        glWord(width), glWord(height), glWord(border),
                                        glWord(format), glWord(type), glBytesHash(pixels, bytes)});
}

GlCallWriter::~GlCallWriter() {
    close();
}

bool GlCallWriter::open(const std::string& path) {
    close();
    file = std::fopen(path.c_str(), "wb");
    // The flag belongs to one log, so an error in an earlier file does not count against this one.
    failed = false;
    return file != nullptr;
}

void GlCallWriter::write(GlCall call, std::initializer_list<std::uint64_t> words) {
    if (!file) return;
    unsigned char record[2 + maxWords * wordBytes];
    record[0] = static_cast<unsigned char>(call);
    record[1] = static_cast<unsigned char>(words.size());
    std::size_t at = 2;
    // Shifting gives the same byte order on any machine: 0x3f800000 is stored as 00 00 80 3f 00 00
    // 00 00.
    for (std::uint64_t word : words)
        for (std::size_t b = 0; b < wordBytes; ++b) record[at++] = (word >> (8 * b)) & 0xFF;
    if (std::fwrite(record, 1, at, file) != at) failed = true;
}

void GlCallWriter::flush() {
    if (file && std::fflush(file) != 0) failed = true;
}

bool GlCallWriter::close() {
    if (!file) return !failed;
    // Buffered data may reach the disk only now, so a full disk can show here first.
    if (std::fclose(file) != 0) failed = true;
    file = nullptr;
    return !failed;
}

GlCallReader::~GlCallReader() {
    if (file) std::fclose(file);
}

bool GlCallReader::open(const std::string& path) {
    if (file) std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    broken = file == nullptr;
    return file != nullptr;
}

bool GlCallReader::next(GlCallRecord& call) {
    if (!file || broken) return false;
    const int id = std::fgetc(file);
    // The end of the file before a record's first byte is the regular end of the log; anywhere
    // later it marks the log as broken.
    if (id == EOF) return false;
    const int count = std::fgetc(file);
    unsigned char bytes[maxWords * wordBytes];
    const std::size_t size = count == EOF ? 0 : static_cast<std::size_t>(count) * wordBytes;
    // The count is checked before fread, because a larger one would overrun the buffer. The
    // caller's record is untouched on failure.
    if (count == EOF || static_cast<std::size_t>(count) > maxWords ||
        std::fread(bytes, 1, size, file) != size) {
        broken = true;
        return false;
    }
    call.id = static_cast<std::uint8_t>(id);
    // The words start at zero because the bytes are put in with OR.
    call.words.assign(static_cast<std::size_t>(count), 0);
    for (std::size_t w = 0; w < call.words.size(); ++w)
        for (std::size_t b = 0; b < wordBytes; ++b)
            call.words[w] |= std::uint64_t{bytes[w * wordBytes + b]} << (8 * b);
    return true;
}

std::string describeGlCall(const GlCallRecord& call) {
    std::string text = std::string(glCallName(call.id)) + "(";
    // The longest piece is ", 0x" with 16 digits and the ending null, 21 bytes.
    char word[24];
    for (std::size_t i = 0; i < call.words.size(); ++i) {
        std::snprintf(word, sizeof word, "%s0x%llx", i ? ", " : "",
                      static_cast<unsigned long long>(call.words[i]));
        text += word;
    }
    return text + ")";
}
