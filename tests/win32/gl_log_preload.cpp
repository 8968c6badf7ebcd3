// Preloaded into vishost (LD_PRELOAD): logs the OpenGL calls that the plug-in named by
// VIS_GL_LOG_CALLER (a library file name) makes, and its SwapBuffers, to the file named by
// VIS_GL_LOG, in the format the Windows probe writes. Every call is passed on to libOpenGL,
// libGLU or the layer; calls from anywhere else are passed on without being logged.
#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_call_log.h"

namespace {

struct Log {
    GlCallWriter writer;
    std::string caller;
};

Log& callLog() {
    static Log instance = [] {
        Log made;
        const char* path = std::getenv("VIS_GL_LOG");
        const char* caller = std::getenv("VIS_GL_LOG_CALLER");
        if (path && caller && !made.writer.open(path)) {
            std::fprintf(stderr, "gl log: cannot write %s\n", path);
            std::abort();
        }
        if (caller) made.caller = caller;
        return made;
    }();
    return instance;
}

// Whether the code at that address belongs to the library being logged.
bool fromLoggedLibrary(const void* address) {
    Dl_info info;
    if (!callLog().writer.isOpen() || !dladdr(address, &info) || !info.dli_fname) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    return callLog().caller == (slash ? slash + 1 : info.dli_fname);
}

// The function of that name in the library, which the plug-in has loaded already.
void* realFunction(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = dlopen(library, RTLD_NOW);
    void* function = handle ? dlsym(handle, name) : nullptr;
    if (!function) {
        std::fprintf(stderr, "gl log: no %s in %s\n", name, library);
        std::abort();
    }
    return function;
}

template <typename Function> Function real(const char* library, const char* name) {
    return reinterpret_cast<Function>(realFunction(library, name));
}

const char* libraryOf(const char* name) {
    return std::strncmp(name, "glu", 3) == 0 ? "libGLU.so.1" : "libOpenGL.so.0";
}

} // namespace

#define VIS_INTERPOSE(name, parameters, arguments)                                                 \
    extern "C" __attribute__((visibility("default"))) void APIENTRY name parameters {              \
        using Function = void(APIENTRY*) parameters;                                               \
        static const Function forward = real<Function>(libraryOf(#name), #name);                   \
        if (fromLoggedLibrary(__builtin_return_address(0)))                                        \
            writeGlCall(callLog().writer, GlCall::name VIS_COMMA_ARGUMENTS arguments);             \
        forward arguments;                                                                         \
    }
VIS_LOGGED_GL_CALLS(VIS_INTERPOSE)

extern "C" __attribute__((visibility("default"))) void APIENTRY glGenTextures(GLsizei n,
                                                                              GLuint* textures) {
    using Function = void(APIENTRY*)(GLsizei, GLuint*);
    static const Function forward = real<Function>("libOpenGL.so.0", "glGenTextures");
    if (fromLoggedLibrary(__builtin_return_address(0)))
        writeGlCall(callLog().writer, GlCall::glGenTextures, n);
    forward(n, textures);
}

extern "C" __attribute__((visibility("default"))) void APIENTRY
glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
             GLint border, GLenum format, GLenum type, const GLvoid* pixels) {
    using Function = void(APIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                     const GLvoid*);
    static const Function forward = real<Function>("libOpenGL.so.0", "glTexImage2D");
    if (fromLoggedLibrary(__builtin_return_address(0)))
        writeGlTexImage2D(callLog().writer, target, level, internalFormat, width, height, border,
                          format, type, pixels);
    forward(target, level, internalFormat, width, height, border, format, type, pixels);
}

// The layer's SwapBuffers: its device context differs from run to run, so it is not logged.
extern "C" __attribute__((visibility("default"))) int SwapBuffers(void* dc) {
    using Function = int (*)(void*);
    static const Function forward = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "SwapBuffers"));
    if (fromLoggedLibrary(__builtin_return_address(0))) {
        writeGlCall(callLog().writer, GlCall::SwapBuffers);
        callLog().writer.flush(); // a frame is complete even if the host never returns from main
    }
    return forward ? forward(dc) : 0;
}
