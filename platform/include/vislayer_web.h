// The layer's interface for a page's host, beside vislayer.h: how the page shows what the
// plug-ins draw with OpenGL.
#pragma once

namespace vislayer {

// Whether SwapBuffers reads the frame back into the window's pixels (the default). Off, the
// page shows the context's canvas itself and the window's pixels keep an older frame.
void setGlReadBack(bool on);

// The WebGL context current on the page (the one a plug-in drew its last frame with), or 0
// when none of the plug-ins' is.
int currentGlContext();

} // namespace vislayer
