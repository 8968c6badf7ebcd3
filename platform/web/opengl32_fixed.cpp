// The OpenGL 1.1 calls the plug-ins make, over WebGL 2: immediate-mode quads, the matrix
// stacks, texturing with GL_MODULATE and the alpha test, done as the fixed-function pipeline
// does them. Vertices are transformed here, in single precision as Mesa does, and gathered
// into one draw until the state changes: a frame of bars is one draw instead of hundreds.
// Each WebGL context has its own state.
#include <GL/gl.h>
#include <emscripten/html5_webgl.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "opengl32_fixed.h"

// WebGL's entry points under their second names, so that the names of OpenGL 1.1 are ours.
extern "C" {
void emscripten_glEnable(GLenum cap);
void emscripten_glDisable(GLenum cap);
void emscripten_glClear(GLbitfield mask);
void emscripten_glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void emscripten_glClearDepthf(GLfloat depth);
void emscripten_glDepthFunc(GLenum func);
void emscripten_glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void emscripten_glGenTextures(GLsizei n, GLuint* textures);
void emscripten_glBindTexture(GLenum target, GLuint texture);
void emscripten_glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const void* pixels);
void emscripten_glTexParameteri(GLenum target, GLenum pname, GLint param);
GLuint emscripten_glCreateShader(GLenum type);
void emscripten_glShaderSource(GLuint shader, GLsizei count, const char* const* sources,
                               const GLint* lengths);
void emscripten_glCompileShader(GLuint shader);
GLuint emscripten_glCreateProgram();
void emscripten_glAttachShader(GLuint program, GLuint shader);
void emscripten_glBindAttribLocation(GLuint program, GLuint index, const char* name);
void emscripten_glLinkProgram(GLuint program);
void emscripten_glUseProgram(GLuint program);
GLint emscripten_glGetUniformLocation(GLuint program, const char* name);
void emscripten_glUniform1i(GLint location, GLint value);
void emscripten_glUniform1f(GLint location, GLfloat value);
void emscripten_glGenBuffers(GLsizei n, GLuint* buffers);
void emscripten_glBindBuffer(GLenum target, GLuint buffer);
void emscripten_glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
void emscripten_glEnableVertexAttribArray(GLuint index);
void emscripten_glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                      GLsizei stride, const void* pointer);
void emscripten_glDrawArrays(GLenum mode, GLint first, GLsizei count);
void emscripten_glGenVertexArrays(GLsizei n, GLuint* arrays);
void emscripten_glBindVertexArray(GLuint array);
}

namespace layer::fixed {
namespace {

// These values entered OpenGL after version 1.1, so they are spelled out here rather than taken
// from GL/gl.h.
constexpr GLenum glArrayBuffer = 0x8892;
constexpr GLenum glStreamDraw = 0x88E0;
constexpr GLenum glVertexShader = 0x8B31;
constexpr GLenum glFragmentShader = 0x8B30;
constexpr GLint glClampToEdge = 0x812F;

// Column-major, as OpenGL keeps matrices.
using Matrix = std::array<float, 16>;

constexpr Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a · b
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            // Element (row, column) lies at column * 4 + row, so this is a row of a times a column
            // of b. For row 0 and column 3 it sums a[0]·b[12] + a[4]·b[13] + a[8]·b[14] +
            // a[12]·b[15].
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    return product;
}

// A vertex as the shader takes it: clip coordinates, colour, texture coordinates.
struct Vertex {
    // The layout must match the attribute pointers set in state(): ten floats, 40 bytes a vertex,
    // with clip at byte 0, colour at 16 and texture at 32.
    float clip[4];
    float colour[4];
    float texture[2];
};

// The #version line has to come first in a GLSL ES 3.00 source, so the raw string opens directly
// with it. The input names are the ones state() binds to locations 0, 1 and 2.
const char* const vertexShader = R"(#version 300 es
in vec4 clip;
in vec4 colour;
in vec2 texture;
out vec4 vColour;
out vec2 vTexture;
void main() {
    gl_Position = clip;
    vColour = colour;
    vTexture = texture;
})";

// GL_MODULATE and the alpha test (alphaFunc: GL_NEVER + n, 8 = off).
const char* const fragmentShader = R"(#version 300 es
precision highp float;
in vec4 vColour;
in vec2 vTexture;
uniform sampler2D sprite;
uniform bool textured;
uniform int alphaFunc;
uniform float alphaRef;
out vec4 fragment;
void main() {
    vec4 c = textured ? vColour * texture(sprite, vTexture) : vColour;
    bool pass = true;
    if (alphaFunc == 0) pass = false;
    else if (alphaFunc == 1) pass = c.a < alphaRef;
    else if (alphaFunc == 2) pass = c.a == alphaRef;
    else if (alphaFunc == 3) pass = c.a <= alphaRef;
    else if (alphaFunc == 4) pass = c.a > alphaRef;
    else if (alphaFunc == 5) pass = c.a != alphaRef;
    else if (alphaFunc == 6) pass = c.a >= alphaRef;
    if (!pass) discard;
    fragment = c;
})";

struct State {
    bool ready = false;
    GLuint program = 0;
    GLuint buffer = 0;
    GLuint vertexArray = 0;
    // A location of -1 is ignored by glUniform, so these starting values are harmless until
    // state() looks up the real ones.
    GLint texturedLocation = -1;
    GLint alphaFuncLocation = -1;
    GLint alphaRefLocation = -1;

    // What the next draw is made with; a change flushes what was gathered first.
    bool textured = false;
    bool alphaTest = false;
    GLenum alphaFunc = GL_ALWAYS;
    float alphaRef = 0;

    GLenum matrixMode = GL_MODELVIEW;
    // Both stacks start with one matrix and glPopMatrix leaves the last one in place, so back() is
    // valid at any time.
    std::vector<Matrix> modelview{identity};
    std::vector<Matrix> projection{identity};

    bool inBegin = false;
    GLenum primitive = GL_QUADS;
    // Kept apart from batch until glEnd, so a flush between glBegin and glEnd does not draw half a
    // quad.
    std::vector<Vertex> primitiveVertices; // since glBegin
    float colour[4] = {1, 1, 1, 1};
    float textureCoordinates[2] = {0, 0};

    // Each three entries make one triangle, already in clip coordinates and with its own colour,
    // so later matrix, colour or texture coordinate calls cannot alter it.
    std::vector<Vertex> batch; // triangles not yet drawn
};

// One entry per context handle. References into a std::map survive the insertion of other entries,
// so a State& stays good until forgetContext erases that context.
std::map<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE, State>& states() {
    static std::map<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE, State> instance;
    return instance;
}

GLuint compiled(GLenum type, const char* source) {
    const GLuint shader = emscripten_glCreateShader(type);
    // Null lengths mean that the source is read up to its terminating zero.
    emscripten_glShaderSource(shader, 1, &source, nullptr);
    emscripten_glCompileShader(shader);
    return shader;
}

// The current context's state, its program and buffer made on first use.
State& state() {
    // This may change the current context, so it has to come before the handle is read as the map
    // key.
    layer::egl::makeNowhereCurrentIfNone();
    State& s = states()[emscripten_webgl_get_current_context()];
    // Without a context there is nothing to create the objects in. ready then stays false, so a
    // later call tries again.
    if (!s.ready && emscripten_webgl_get_current_context() != 0) {
        s.ready = true;
        s.program = emscripten_glCreateProgram();
        emscripten_glAttachShader(s.program, compiled(glVertexShader, vertexShader));
        emscripten_glAttachShader(s.program, compiled(glFragmentShader, fragmentShader));
        // Attribute locations take effect at link time, so they are bound before glLinkProgram;
        // the pointers below rely on the numbers 0, 1 and 2.
        emscripten_glBindAttribLocation(s.program, 0, "clip");
        emscripten_glBindAttribLocation(s.program, 1, "colour");
        emscripten_glBindAttribLocation(s.program, 2, "texture");
        emscripten_glLinkProgram(s.program);
        emscripten_glUseProgram(s.program);
        // glUniform1i writes to the program in use, hence glUseProgram before it. The sampler
        // reads texture unit 0, the unit that is active by default and so the one glBindTexture
        // binds to.
        emscripten_glUniform1i(emscripten_glGetUniformLocation(s.program, "sprite"), 0);
        s.texturedLocation = emscripten_glGetUniformLocation(s.program, "textured");
        s.alphaFuncLocation = emscripten_glGetUniformLocation(s.program, "alphaFunc");
        s.alphaRefLocation = emscripten_glGetUniformLocation(s.program, "alphaRef");
        emscripten_glGenVertexArrays(1, &s.vertexArray);
        // The vertex array records the enabled attributes and, for each pointer, the buffer bound
        // when it was set. So both the array and the buffer are bound before the pointers, and
        // flush only has to bind the array again to get the whole layout back.
        emscripten_glBindVertexArray(s.vertexArray);
        emscripten_glGenBuffers(1, &s.buffer);
        emscripten_glBindBuffer(glArrayBuffer, s.buffer);
        const auto offset = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
        emscripten_glEnableVertexAttribArray(0);
        emscripten_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                         offset(offsetof(Vertex, clip)));
        emscripten_glEnableVertexAttribArray(1);
        emscripten_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                         offset(offsetof(Vertex, colour)));
        emscripten_glEnableVertexAttribArray(2);
        emscripten_glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                         offset(offsetof(Vertex, texture)));
    }
    return s;
}

// The reference lasts only until the next push on that stack, since push_back may move the
// matrices.
Matrix& currentMatrix(State& s) {
    return s.matrixMode == GL_PROJECTION ? s.projection.back() : s.modelview.back();
}

std::vector<Matrix>& currentStack(State& s) {
    return s.matrixMode == GL_PROJECTION ? s.projection : s.modelview;
}

// The new matrix goes on the right, as OpenGL has it: the transform given last is the first to
// reach a vertex. multiply returns a fresh matrix, so target can be both operand and result.
void multiplyCurrent(State& s, const Matrix& m) {
    Matrix& target = currentMatrix(s);
    target = multiply(target, m);
}

// Draws the batch with the state as it is now. Callers that change something a draw depends on
// must therefore flush first and change it afterwards, or triangles gathered earlier would take on
// the new setting.
void flush(State& s) {
    if (s.batch.empty()) return;
    emscripten_glUseProgram(s.program);
    emscripten_glBindVertexArray(s.vertexArray);
    // The array buffer binding is not part of the vertex array, so it is set again here for
    // glBufferData below.
    emscripten_glBindBuffer(glArrayBuffer, s.buffer);
    emscripten_glUniform1i(s.texturedLocation, s.textured ? 1 : 0);
    // The comparison functions are numbered in a row from GL_NEVER: GL_GREATER gives 4, which the
    // shader tests as c.a > alphaRef. GL_ALWAYS gives 7 and, like 8, matches no branch there, so
    // the fragment passes.
    emscripten_glUniform1i(s.alphaFuncLocation,
                           s.alphaTest ? static_cast<GLint>(s.alphaFunc - GL_NEVER) : 8);
    emscripten_glUniform1f(s.alphaRefLocation, s.alphaRef);
    emscripten_glBufferData(glArrayBuffer, static_cast<GLsizeiptr>(s.batch.size() * sizeof(Vertex)),
                            s.batch.data(), glStreamDraw);
    emscripten_glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(s.batch.size()));
    s.batch.clear();
}

// The gathered vertices of one glBegin / glEnd as triangles: a quad v0 v1 v2 v3 as (v0, v1, v3)
// and (v1, v2, v3), the split the desktop rasteriser makes.
void endPrimitive(State& s) {
    const std::vector<Vertex>& v = s.primitiveVertices;
    if (s.primitive == GL_QUADS) {
        // Testing i + 3 against the size avoids the wrap-around that size() - 3 would have for an
        // empty list. Vertices left over after the last full quad are dropped: eight give two
        // quads, or twelve batch entries, and six give one quad.
        for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
            for (std::size_t k : {i, i + 1, i + 3, i + 1, i + 2, i + 3}) s.batch.push_back(v[k]);
        }
    } else if (s.primitive == GL_TRIANGLES) {
        for (std::size_t i = 0; i + 2 < v.size(); i += 3)
            for (std::size_t k : {i, i + 1, i + 2}) s.batch.push_back(v[k]);
    }
    s.primitiveVertices.clear();
}

// glEnable and glDisable: texturing and the alpha test are the shader's; the rest WebGL's.
void setCapability(GLenum cap, bool on) {
    State& s = state();
    // Flushes for each capability, since those passed on to WebGL, such as GL_BLEND, affect the
    // gathered triangles as much as the two the shader handles.
    flush(s);
    if (cap == GL_TEXTURE_2D)
        s.textured = on;
    else if (cap == GL_ALPHA_TEST)
        s.alphaTest = on;
    else if (on)
        emscripten_glEnable(cap);
    else
        emscripten_glDisable(cap);
}

} // namespace

// The context is checked first because state() would otherwise make the unseen one current just to
// find nothing to draw.
void flushCurrent() {
    if (emscripten_webgl_get_current_context() != 0) flush(state());
}

// Vertices still gathered for the context go undrawn. Should its number be used again, the next
// state() call starts from a fresh State and builds a new program.
void forgetContext(int context) {
    states().erase(context);
}

} // namespace layer::fixed

using namespace layer::fixed;

extern "C" {

void glBegin(GLenum mode) {
    State& s = state();
    s.inBegin = true;
    s.primitive = mode;
    s.primitiveVertices.clear();
}

// The triangles join the batch without being drawn, so successive glBegin / glEnd pairs under the
// same state share one draw call.
void glEnd() {
    State& s = state();
    if (!s.inBegin) return;
    s.inBegin = false;
    endPrimitive(s);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    State& s = state();
    if (!s.inBegin) return;
    // Eye coordinates, then clip coordinates, each a matrix product in single precision.
    const Matrix& m = s.modelview.back();
    const Matrix& p = s.projection.back();
    float eye[4], clip[4];
    // The vertex has an implied w of 1, so the translation column m[12..15] is added whole.
    for (int row = 0; row < 4; ++row)
        eye[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
    for (int row = 0; row < 4; ++row)
        clip[row] =
            p[row] * eye[0] + p[4 + row] * eye[1] + p[8 + row] * eye[2] + p[12 + row] * eye[3];
    // The colour and texture coordinates current at this moment are copied in, which lets each
    // corner of a quad have its own.
    Vertex vertex{};
    for (int i = 0; i < 4; ++i) vertex.clip[i] = clip[i];
    for (int i = 0; i < 4; ++i) vertex.colour[i] = s.colour[i];
    vertex.texture[0] = s.textureCoordinates[0];
    vertex.texture[1] = s.textureCoordinates[1];
    s.primitiveVertices.push_back(vertex);
}

// Needs no flush: only vertices made from here on take the colour. Alpha becomes 1, as OpenGL sets
// it for the three-component call.
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    State& s = state();
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    s.colour[3] = 1;
}

void glTexCoord2f(GLfloat u, GLfloat v) {
    State& s = state();
    s.textureCoordinates[0] = u;
    s.textureCoordinates[1] = v;
}

// The matrix calls do not flush either, because gathered vertices have already been through the
// matrices.
void glMatrixMode(GLenum mode) {
    state().matrixMode = mode;
}

void glLoadIdentity() {
    currentMatrix(state()) = identity;
}

void glPushMatrix() {
    std::vector<Matrix>& stack = currentStack(state());
    stack.push_back(stack.back());
}

void glPopMatrix() {
    std::vector<Matrix>& stack = currentStack(state());
    // The bottom matrix stays, so a pop too many has no effect, as in OpenGL, where it is an
    // underflow error.
    if (stack.size() > 1) stack.pop_back();
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    // Only the last column changes: m[12..15] += x·m[0..3] + y·m[4..7] + z·m[8..11].
    Matrix& m = currentMatrix(state());
    // Each pass writes only m[12 + row], which no other row reads, so updating in place is sound.
    // With a matrix scaled by 2, a move of 3 along x adds 6 to m[12].
    for (int row = 0; row < 4; ++row)
        m[12 + row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
    Matrix& m = currentMatrix(state());
    // Multiplying by a scale on the right multiplies whole columns: x the first, y the second, z
    // the third. The translation column is left as it is.
    for (int row = 0; row < 4; ++row) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    const float radians = angle * static_cast<float>(M_PI / 180.0);
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float length = std::sqrt(x * x + y * y + z * z);
    // A zero axis has no direction and would divide by zero below, so the matrix is left
    // unchanged.
    if (length == 0) return;
    x /= length;
    y /= length;
    z /= length;
    const float one = 1 - c;
    // Listed column by column. For 90 degrees about z, c is about 0 while s and one are about 1,
    // so the first column is about (0, 1, 0, 0): the x axis turns onto the y axis.
    const Matrix r{x * x * one + c,
                   y * x * one + z * s,
                   x * z * one - y * s,
                   0,
                   x * y * one - z * s,
                   y * y * one + c,
                   y * z * one + x * s,
                   0,
                   x * z * one + y * s,
                   y * z * one - x * s,
                   z * z * one + c,
                   0,
                   0,
                   0,
                   0,
                   1};
    multiplyCurrent(state(), r);
}

void glMultMatrixd(const GLdouble* values) {
    Matrix m{};
    // Narrowed to single precision before the product, so that all matrix arithmetic here is done
    // in floats.
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(values[i]);
    multiplyCurrent(state(), m);
}

void glEnable(GLenum cap) {
    setCapability(cap, true);
}

void glDisable(GLenum cap) {
    setCapability(cap, false);
}

void glAlphaFunc(GLenum func, GLclampf ref) {
    State& s = state();
    flush(s);
    s.alphaFunc = func;
    // The reference is clamped to 0..1, as OpenGL 1.1 does: 1.5 is kept as 1.
    s.alphaRef = ref < 0 ? 0 : ref > 1 ? 1 : ref;
}

void glDepthFunc(GLenum func) {
    flush(state());
    emscripten_glDepthFunc(func);
}

// No flush is needed here or in glClearDepth: the values matter only to a later glClear, which
// flushes by itself.
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    emscripten_glClearColor(r, g, b, a);
}

void glClearDepth(GLclampd depth) {
    emscripten_glClearDepthf(static_cast<GLfloat>(depth));
}

void glClear(GLbitfield mask) {
    // Triangles gathered before the clear must be drawn before it; otherwise they would appear on
    // top of the cleared picture.
    flush(state());
    emscripten_glClear(mask);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    // WebGL applies the viewport when it draws, so gathered triangles have to go out under the old
    // one.
    flush(state());
    emscripten_glViewport(x, y, width, height);
}

void glGenTextures(GLsizei n, GLuint* textures) {
    emscripten_glGenTextures(n, textures);
}

void glBindTexture(GLenum target, GLuint texture) {
    // A batch is drawn with a single bound texture, so each bind ends the batch, even when it
    // names the same texture again.
    flush(state());
    emscripten_glBindTexture(target, texture);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const GLvoid* pixels) {
    // Gathered triangles may still use the image about to be replaced, so they are drawn first.
    flush(state());
    emscripten_glTexImage2D(target, level, internalFormat, width, height, border, format, type,
                            pixels);
}

void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    flush(state());
    // GL_CLAMP is no wrap mode of WebGL; clamping to the edge is its nearest.
    if (param == GL_CLAMP) param = glClampToEdge;
    emscripten_glTexParameteri(target, pname, param);
}

// Shading is smooth, the only kind the plug-ins ask for; hints are only hints.
void glShadeModel(GLenum) {}
void glHint(GLenum, GLenum) {}

} // extern "C"
