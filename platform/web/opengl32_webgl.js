// The page's side of the WGL contexts: one WebGL 2 canvas per context.
mergeInto(LibraryManager.library, {
  vislayer_webgl_create__deps: ['$GL'],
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
});
