// A log of the OpenGL calls a plug-in makes, written the same way by the Windows probe (which
// patches the DLL's imports) and by the Linux preload library (which interposes on libOpenGL
// and libGLU), so that the two builds' call streams can be compared bit for bit.
//
// A record is one byte naming the call, one byte counting its argument words, then the words:
// 64 bits each, little-endian; integers as they are, floats and doubles as their bit patterns,
// a pixel buffer as a hash of its bytes. SwapBuffers is logged too, without arguments: it ends a
// frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// The calls with plain number arguments: X(name, parameters, arguments).
#define VIS_LOGGED_GL_CALLS(X)                                                                     \
    X(glAlphaFunc, (GLenum func, GLclampf ref), (func, ref))                                       \
    X(glBegin, (GLenum mode), (mode))                                                              \
    X(glBindTexture, (GLenum target, GLuint texture), (target, texture))                           \
    X(glClear, (GLbitfield mask), (mask))                                                          \
    X(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                \
    X(glClearDepth, (GLclampd depth), (depth))                                                     \
    X(glColor3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b))                                     \
    X(glDepthFunc, (GLenum func), (func))                                                          \
    X(glDisable, (GLenum cap), (cap))                                                              \
    X(glEnable, (GLenum cap), (cap))                                                               \
    X(glEnd, (), ())                                                                               \
    X(glHint, (GLenum target, GLenum mode), (target, mode))                                        \
    X(glLoadIdentity, (), ())                                                                      \
    X(glMatrixMode, (GLenum mode), (mode))                                                         \
    X(glPopMatrix, (), ())                                                                         \
    X(glPushMatrix, (), ())                                                                        \
    X(glRotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z), (angle, x, y, z))               \
    X(glScalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                      \
    X(glShadeModel, (GLenum mode), (mode))                                                         \
    X(glTexCoord2f, (GLfloat s, GLfloat t), (s, t))                                                \
    X(glTexParameteri, (GLenum target, GLenum name, GLint value), (target, name, value))           \
    X(glTranslatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                  \
    X(glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                    \
    X(glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))        \
    X(gluPerspective, (GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar),             \
      (fovy, aspect, zNear, zFar))

// The calls with a pointer argument, written by hand: glGenTextures (its count is logged) and
// glTexImage2D (its pixels are logged by hash).
#define VIS_GL_CALL_ID(name, parameters, arguments) name,
enum class GlCall : std::uint8_t {
    VIS_LOGGED_GL_CALLS(VIS_GL_CALL_ID) glGenTextures,
    glTexImage2D,
    SwapBuffers,
    count
};
#undef VIS_GL_CALL_ID

// The function's name; "?" for a byte that names none.
const char* glCallName(std::uint8_t id);
// The call a name stands for; GlCall::count for a name that is not logged.
GlCall glCallByName(const char* name);

// The 64-bit words a call's arguments are logged as.
inline std::uint64_t glWord(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
inline std::uint64_t glWord(std::uint32_t value) {
    return value;
}
std::uint64_t glWord(float value);
std::uint64_t glWord(double value);
// FNV-1a over the bytes: a pixel buffer in one word.
std::uint64_t glBytesHash(const void* bytes, std::size_t count);

// Appends records to a file; does nothing while no file is open.
class GlCallWriter {
  public:
    ~GlCallWriter();
    bool open(const std::string& path);
    bool isOpen() const { return file != nullptr; }
    void write(GlCall call, std::initializer_list<std::uint64_t> words);
    void flush();
    // Flushes and closes; false when something could not be written.
    bool close();

  private:
    std::FILE* file = nullptr;
    bool failed = false;
};

// Writes a call with number arguments.
template <typename... Arguments>
void writeGlCall(GlCallWriter& writer, GlCall call, Arguments... arguments) {
    writer.write(call, {glWord(arguments)...});
}
// Writes glTexImage2D: its numbers, then a hash of the pixels for the one layout the plug-ins
// upload (bytes of RGB or RGBA), or of nothing.
void writeGlTexImage2D(GlCallWriter& writer, std::uint32_t target, std::int32_t level,
                       std::int32_t internalFormat, std::int32_t width, std::int32_t height,
                       std::int32_t border, std::uint32_t format, std::uint32_t type,
                       const void* pixels);

// (a, b) becomes ", a, b" and () nothing: a macro's argument list after the call's name.
#define VIS_COMMA_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__

struct GlCallRecord {
    std::uint8_t id = 0;
    std::vector<std::uint64_t> words;
    bool operator==(const GlCallRecord&) const = default;
};

// Reads a log record by record.
class GlCallReader {
  public:
    ~GlCallReader();
    bool open(const std::string& path);
    // The next record; false at the end of the log, and also (with failed() true) when the log
    // cannot be read or ends inside a record.
    bool next(GlCallRecord& call);
    bool failed() const { return broken; }

  private:
    std::FILE* file = nullptr;
    bool broken = false;
};

// "glVertex3f(0x3f800000, 0x0, 0xbf000000)": the name and the words in hexadecimal.
std::string describeGlCall(const GlCallRecord& call);
