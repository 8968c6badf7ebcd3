// The OpenGL 1.1 calls over WebGL 2 (opengl32_fixed.cpp): what the contexts' owner needs.
#pragma once

namespace layer::fixed {

// Draws what the current context has gathered, before its pixels are read.
void flushCurrent();

// Drops the state kept for a context that is going away.
void forgetContext(int context);

} // namespace layer::fixed

namespace layer::egl {

// Makes the unseen context current when none is, so that GL calls have somewhere to go.
void makeNowhereCurrentIfNone();

} // namespace layer::egl
