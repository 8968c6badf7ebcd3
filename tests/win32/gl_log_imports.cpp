/*
 * Puts a logging wrapper in front of the OpenGL calls a plug-in imports. Each wrapper writes a
 * record to one shared writer and then forwards the call through a real_ pointer. startGlLog
 * checks the imported names, opens the log and has patchImport swap the wrappers in, which also
 * fills those pointers; a wrapper must not run before that. finishGlLog closes the writer.
 */
#include "gl_log_imports.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstring>
#include <vector>

#include "gl_call_log.h"
#include "import_patch.h"

namespace {

GlCallWriter writer;

// The arguments parameter carries its own parentheses, so real_##name arguments is a complete
// call. The wrapper returns nothing, so only void functions fit this pattern.
#define VIS_LOGGING_CALL(name, parameters, arguments)                                              \
    using name##Function = void(APIENTRY*) parameters;                                             \
    name##Function real_##name = nullptr;                                                          \
    void APIENTRY logged_##name parameters {                                                       \
        writeGlCall(writer, GlCall::name VIS_COMMA_ARGUMENTS arguments);                           \
        real_##name arguments;                                                                     \
    }
VIS_LOGGED_GL_CALLS(VIS_LOGGING_CALL)
#undef VIS_LOGGING_CALL

void(APIENTRY* real_glGenTextures)(GLsizei, GLuint*) = nullptr;
// Only the count is logged: the texture names are output, not filled in until the real call
// returns.
void APIENTRY logged_glGenTextures(GLsizei n, GLuint* textures) {
    writeGlCall(writer, GlCall::glGenTextures, n);
    real_glGenTextures(n, textures);
}

void(APIENTRY* real_glTexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                  const GLvoid*) = nullptr;
void APIENTRY logged_glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                  GLsizei height, GLint border, GLenum format, GLenum type,
                                  const GLvoid* pixels) {
    writeGlTexImage2D(writer, target, level, internalFormat, width, height, border, format, type,
                      pixels);
    real_glTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

BOOL(WINAPI* real_SwapBuffers)(HDC) = nullptr;
BOOL WINAPI logged_SwapBuffers(HDC dc) {
    writeGlCall(writer, GlCall::SwapBuffers);
    return real_SwapBuffers(dc);
}

struct LoggedImport {
    const char* library;
    const char* name;
    void* replacement;
    // Address of the real_ pointer that receives the import's previous target.
    void** original;
};

template <typename Function>
LoggedImport logged(const char* name, Function replacement, Function* original) {
    // The first three letters decide: gluPerspective is looked up in glu32.dll, glClear in
    // opengl32.dll.
    const char* library = std::strncmp(name, "glu", 3) == 0 ? "glu32.dll" : "opengl32.dll";
    return {library, name, reinterpret_cast<void*>(replacement),
            reinterpret_cast<void**>(original)};
}

std::vector<LoggedImport> loggedImports() {
#define VIS_LOGGED_IMPORT(name, parameters, arguments) logged(#name, logged_##name, &real_##name),
    std::vector<LoggedImport> imports{VIS_LOGGED_GL_CALLS(VIS_LOGGED_IMPORT)};
#undef VIS_LOGGED_IMPORT
    imports.push_back(logged("glGenTextures", logged_glGenTextures, &real_glGenTextures));
    imports.push_back(logged("glTexImage2D", logged_glTexImage2D, &real_glTexImage2D));
    imports.push_back({"gdi32.dll", "SwapBuffers", reinterpret_cast<void*>(logged_SwapBuffers),
                       reinterpret_cast<void**>(&real_SwapBuffers)});
    return imports;
}

} // namespace

std::string startGlLog(HMODULE plugin, const std::string& path) {
    // This check comes before the log is opened or an import changed, so a refusal leaves the
    // plug-in as it was. Names starting with wgl are let through without a record.
    for (const char* library : {"opengl32.dll", "glu32.dll"})
        for (const std::string& name : importedNames(plugin, library))
            if (name.rfind("wgl", 0) != 0 && glCallByName(name.c_str()) == GlCall::count)
                return "the plug-in calls " + name + ", which the log does not know";
    if (!writer.open(path)) return "cannot write " + path;
    // A plug-in need not import every listed call; for one it lacks, patchImport finds no slot and
    // the real_ pointer stays null.
    for (const LoggedImport& import : loggedImports())
        patchImport(plugin, import.library, import.name, import.replacement, import.original);
    return "";
}

bool finishGlLog() {
    return writer.close();
}
