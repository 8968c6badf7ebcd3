// What a drawing function hands to OpenGL, caught in feedback mode: every polygon's vertices
// in eye coordinates, with their colours and texture coordinates. The projection maps the
// eye-space box x, y in −4 … 4 and depth 0 … 100 onto a 1000 × 1000 viewport, so anything
// drawn inside it comes back unclipped.
#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <functional>
#include <vector>

struct FedVertex {
    float x, y, z; // eye coordinates (z negative in front of the viewer)
    float r, g, b, a;
    float s, t;
};
using FedPolygon = std::vector<FedVertex>;

inline std::vector<FedPolygon> feedbackPolygons(const std::function<void()>& draw) {
    constexpr float half = 4.0f, depth = 100.0f, size = 1000.0f;
    glViewport(0, 0, 1000, 1000);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-half, half, -half, half, 0.0, depth);
    glMatrixMode(GL_MODELVIEW);
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    std::vector<FedPolygon> polygons;
    for (GLint i = 0; i < used;) {
        const GLint token = static_cast<GLint>(buffer[i++]);
        if (token != GL_POLYGON_TOKEN) break; // only polygons are drawn here
        const GLint count = static_cast<GLint>(buffer[i++]);
        FedPolygon polygon;
        for (GLint v = 0; v < count; ++v, i += 11) {
            const GLfloat* f = &buffer[i];
            polygon.push_back({f[0] / size * 2 * half - half, f[1] / size * 2 * half - half,
                               -f[2] * depth, f[3], f[4], f[5], f[6], f[7] / f[10], f[8] / f[10]});
        }
        polygons.push_back(polygon);
    }
    return polygons;
}
