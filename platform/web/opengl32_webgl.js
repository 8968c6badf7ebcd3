// The page's side of the WGL contexts: one WebGL 2 canvas per context, drawn through
// Emscripten's emulation of OpenGL 1.x, and the few GL 1.1 values WebGL does not take.
mergeInto(LibraryManager.library, {
  vislayer_webgl_create__deps: ['$GL', '$Browser', '$GLImmediate'],
  // A new context on a canvas of its own, made current; 0 when WebGL 2 is unavailable.
  vislayer_webgl_create: function() {
    if (typeof document == 'undefined') return 0;
    var canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    var handle = GL.createContext(canvas, {
      majorVersion: 2, minorVersion: 0, depth: true, stencil: false, alpha: false,
      antialias: false, premultipliedAlpha: false, preserveDrawingBuffer: false
    });
    if (!handle) return 0;
    GL.makeContextCurrent(handle);
    Module.useWebGL = true;
    // The emulation keeps its buffers and shaders per context: made again for this one.
    Browser.moduleContextCreatedCallbacks.forEach(function(callback) { callback(); });
    if (!Module['vislayerCanvases']) Module['vislayerCanvases'] = {};
    Module['vislayerCanvases'][handle] = canvas;
    return handle;
  },
  vislayer_webgl_resize: function(handle, width, height) {
    var canvas = Module['vislayerCanvases'][handle];
    if (canvas.width != width) canvas.width = width;
    if (canvas.height != height) canvas.height = height;
  },
  vislayer_webgl_destroy__deps: ['$GL'],
  vislayer_webgl_destroy: function(handle) {
    delete Module['vislayerCanvases'][handle];
    GL.deleteContext(handle);
  },
  // GL_CLAMP is no texture wrap mode of WebGL; clamping to the edge is its nearest.
  glTexParameteri__deps: ['$GL'],
  glTexParameteri: function(target, pname, param) {
    if (param == 0x2900 /* GL_CLAMP */) param = 0x812F /* GL_CLAMP_TO_EDGE */;
    GLctx.texParameteri(target, pname, param);
  },
  // Of the hints, WebGL knows only those for mipmaps and derivatives; the others (perspective
  // correction) are no more than hints, and are dropped.
  glHint: function(target, mode) {
    if (target == 0x8192 /* GL_GENERATE_MIPMAP_HINT */ || target == 0x8B8B /* derivatives */)
      GLctx.hint(target, mode);
  },
  // Shading is always smooth in the emulation, which is what the plug-ins ask for.
  glShadeModel: function(mode) {},
});
