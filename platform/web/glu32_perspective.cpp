// gluPerspective, the one GLU call the plug-ins make: GLU is no part of the browser's GL. The
// matrix is built in double precision and multiplied in, as the desktop GLU does.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

extern "C" void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar) {
    const double radians = fovy / 2 * M_PI / 180;
    const double deltaZ = zFar - zNear;
    const double sine = std::sin(radians);
    if (deltaZ == 0 || sine == 0 || aspect == 0) return; // no such projection
    const double cotangent = std::cos(radians) / sine;
    // Column-major, as glMultMatrixd reads it.
    const GLdouble m[16] = {cotangent / aspect,
                            0,
                            0,
                            0,
                            0,
                            cotangent,
                            0,
                            0,
                            0,
                            0,
                            -(zFar + zNear) / deltaZ,
                            -1,
                            0,
                            0,
                            -2 * zNear * zFar / deltaZ,
                            0};
    glMultMatrixd(m);
}
