// The page: loads the chosen plug-in's program, feeds it a spectrum 40 times a second from a
// sound (a file, the microphone, a tab's sound) or a spectrum file, and shows its window.
'use strict';

const framesPerSecond = 40;
const spectrumFrameBytes = 1152; // two channels of 576 values

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);

// What tests and the benchmark read: the state of the run, its frames and its messages.
const page = {
  program: null,    // the loaded plug-in's program (Emscripten module)
  plugin: null,     // 'orlavo' or 'zephrin'
  module: 0,
  running: false,
  direct: false,    // the live view shows a plug-in's OpenGL canvas itself
  framesRendered: 0,
  soundShown: false, // a frame with sound in it was rendered
  messages: [],     // every message shown on the page, in order
  boxes: [],        // every message box a plug-in showed
  done: false,      // a fixed run of frames (?frames=N) has finished
  bench: null,      // the benchmark's figures, once measured
};
window.visPage = page;

// ---- Messages ----

function showMessage(text) {
  page.messages.push(text);
  const message = $('message');
  message.textContent = text;
  message.hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
}

function setState(text) {
  $('state').textContent = text;
}

// ---- Programs ----

const programs = {};

function loadScript(url) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = url;
    script.onload = resolve;
    script.onerror = () => reject(new Error('cannot load ' + url));
    document.head.appendChild(script);
  });
}

// The plug-in's program, loaded once.
async function programFor(name) {
  if (!programs[name]) {
    programs[name] = (async () => {
      await loadScript(name + '.js');
      const program = await window[name + 'Program']({
        playerControl: playerControl,
        onMessageBox: (text) => page.boxes.push(text),
      });
      restoreSettings(program);
      return program;
    })();
  }
  return programs[name];
}

function moduleNames(program) {
  const names = [];
  for (let i = 0; ; ++i) {
    const pointer = program._vis_module_name(i);
    if (!pointer) return names;
    names.push(program.UTF8ToString(pointer));
  }
}

// ---- Settings: the plug-ins' profile files, kept in the browser's local storage ----

// The plug-in lies in /plugins of its program's file system; its settings file beside it.
const settingsFolder = '/plugins';
const settingsKey = 'vishost:';

function restoreSettings(program) {
  try {
    program.FS.mkdir(settingsFolder);
  } catch (error) { /* there already */ }
  for (let i = 0; i < localStorage.length; ++i) {
    const key = localStorage.key(i);
    if (key.startsWith(settingsKey + settingsFolder + '/'))
      program.FS.writeFile(key.slice(settingsKey.length), localStorage.getItem(key));
  }
}

function keepSettings(program) {
  for (const name of program.FS.readdir(settingsFolder)) {
    const file = settingsFolder + '/' + name;
    if (program.FS.isFile(program.FS.stat(file).mode))
      localStorage.setItem(settingsKey + file, program.FS.readFile(file, {encoding: 'utf8'}));
  }
}

// ---- The run ----

// Starts module `index` of plug-in `name`; the seed fixes the plug-in's clock (repeatable runs).
async function startModule(name, index, seed) {
  stopModule();
  const program = await programFor(name);
  // A sound lives in the memory of the program that analyses it: a file goes on playing,
  // analysed by the new one, from where it was; live sound is taken up again by choosing it.
  let carried = null;
  if (feed && feed.program && feed.program !== program) {
    if (feed.buffer && feed.clock) carried = {buffer: feed.buffer, at: feed.clock()};
    useFeed(null);
  }
  page.program = program;
  page.plugin = name;
  page.module = index;
  page.framesRendered = 0;
  if (program._vis_start(index, seed === undefined ? -1 : seed) !== 0) {
    showMessage(name + ': ' + program.UTF8ToString(program._vis_failure()));
    return false;
  }
  page.running = true;
  program._vis_gl_read_back(page.direct ? 0 : 1);
  if (carried) {
    useFeed(window.visSound.fileFeed(carried.buffer, page, false, carried.at));
    page.restartFrames();
  }
  windowedSize = null;
  fitToStage();
  return true;
}

function stopModule() {
  if (page.program && page.running) {
    page.program._vis_stop();
    keepSettings(page.program);
  }
  page.running = false;
}

// Renders one frame from `spectrum` (1152 bytes, or null for silence); false once it ended.
function renderFrame(spectrum) {
  const program = page.program;
  const target = program.HEAPU8.subarray(program._vis_spectrum(),
                                         program._vis_spectrum() + spectrumFrameBytes);
  if (spectrum) target.set(spectrum);
  else target.fill(0);
  page.soundShown = page.soundShown || (spectrum !== null && spectrum.some((value) => value > 0));
  if (!program._vis_render()) {
    page.running = false;
    const failure = program.UTF8ToString(program._vis_failure());
    if (failure) showMessage(page.plugin + ': ' + failure);
    setState('the module ended');
    return false;
  }
  ++page.framesRendered;
  return true;
}

// Draws the last frame into the view. In the live view a plug-in's OpenGL canvas is itself
// shown (nothing is read back); fixed runs read every frame into the 2D view (?spectrum=,
// ?sound=), as the tests compare them.
function present() {
  const program = page.program;
  if (page.direct) {
    const handle = program._vis_gl_context();
    const canvas = handle && program.vislayerCanvases && program.vislayerCanvases[handle];
    if (canvas) {
      show(canvas);
      return;
    }
  }
  const width = program._vis_width();
  const height = program._vis_height();
  const pointer = program._vis_frame_rgba();
  if (!pointer || width <= 0 || height <= 0) return;
  const view = $('view');
  show(view);
  if (view.width !== width || view.height !== height) {
    view.width = width;
    view.height = height;
    scaleView();
  }
  const bytes = new Uint8ClampedArray(program.HEAPU8.buffer, pointer, width * height * 4);
  view.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
}

// The canvas on the stage: the 2D view or a plug-in's OpenGL canvas.
let shownCanvas = null;

function show(canvas) {
  const view = $('view');
  if (canvas !== view && canvas.parentNode !== $('stage')) {
    canvas.className = 'plugin-canvas';
    view.after(canvas);
  }
  // One canvas shows; those of ended modules go.
  for (const other of $('stage').querySelectorAll('canvas')) {
    if (other === canvas) other.hidden = false;
    else if (other === view) other.hidden = true;
    else other.remove();
  }
  if (shownCanvas !== canvas || canvas.dataset.scaledFor !== canvas.width + 'x' + canvas.height) {
    shownCanvas = canvas;
    scaleView();
  }
}

page.shownSize = () => {
  const canvas = shownCanvas || $('view');
  return [canvas.width, canvas.height];
};

// ---- Sources of spectra ----

// A spectrum file replayed, one 1152-byte frame a frame.
function spectrumReplay(bytes) {
  const frames = Math.floor(bytes.byteLength / spectrumFrameBytes);
  const data = new Uint8Array(bytes, 0, frames * spectrumFrameBytes);
  return {
    frames: frames,
    frame: (index) => index < frames
        ? data.subarray(index * spectrumFrameBytes, (index + 1) * spectrumFrameBytes) : null,
  };
}

let feed = null; // { frame(index) -> bytes or null, frames?, clock() -> seconds, stop() }
let frameClockStart = 0;

function useFeed(next) {
  if (feed && feed.stop) feed.stop();
  feed = next;
  frameClockStart = performance.now();
  nextFrame = 0;
}

// ---- The frame loop: 40 frames a second while the module runs ----

let nextFrame = 0;
let paused = false;

function feedSeconds() {
  if (feed && feed.clock) return feed.clock();
  return (performance.now() - frameClockStart) / 1000;
}

function tick() {
  requestAnimationFrame(tick);
  if (!page.running || paused) return;
  const due = Math.floor(feedSeconds() * framesPerSecond);
  if (due < nextFrame) return;
  // Behind by more than a few frames (a hidden tab): catch up at once, not frame by frame.
  if (due - nextFrame > 4) nextFrame = due;
  while (nextFrame <= due && page.running) {
    if (!renderFrame(feed ? feed.frame(nextFrame) : null)) return;
    ++nextFrame;
  }
  present();
}

// ---- The player's controls, as the plug-in hands keys back ----

function playerControl(name, value) {
  switch (name) {
  case 'pause':
    paused = !paused;
    if (feed && feed.pause) feed.pause(paused);
    return 0;
  case 'seek':
    if (feed && feed.seek) feed.seek(value);
    return 0;
  case 'stop':
    // After the key's handling: the module ends outside its own window's call.
    setTimeout(() => {
      stopModule();
      useFeed(null);
      setState('stopped');
    }, 0);
    return 0;
  case 'fullscreen':
    toggleFullScreen();
    return 0;
  case 'leaveFullscreen':
    if (!document.fullscreenElement) return 0;
    document.exitFullscreen();
    return 1;
  default: // next and previous: one sound at a time here
    return 0;
  }
}

// ---- Keys: those the live view hands to the plug-in, as virtual keys ----

function virtualKeyOf(event) {
  const code = event.code;
  if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
  if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
  const f = /^F([0-9]{1,2})$/.exec(code);
  if (f && +f[1] >= 1 && +f[1] <= 12) return 0x70 + (+f[1] - 1);
  const named = {
    Backspace: 0x08, Tab: 0x09, Enter: 0x0D, Escape: 0x1B, Space: 0x20, PageUp: 0x21,
    PageDown: 0x22, End: 0x23, Home: 0x24, ArrowLeft: 0x25, ArrowUp: 0x26, ArrowRight: 0x27,
    ArrowDown: 0x28,
  };
  return named[code] || 0;
}

function onKey(event) {
  if (!page.running || event.target.tagName === 'SELECT') return;
  const key = virtualKeyOf(event);
  if (!key || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  if (!page.program._vis_key(event.type === 'keydown' ? 1 : 0, key)) {
    page.running = false; // the plug-in closed its window
    setState('the module ended');
  }
}

// ---- Size: full screen at the screen's size ----

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $('stage').requestFullscreen().catch((error) => showMessage('no full screen: ' + error.message));
}

// A resizable window (the flyers) is sized to the screen in full screen, in device pixels, and
// back to its size before when it leaves; a fixed one (the jets) keeps its size and is scaled
// by whole factors.
let windowedSize = null;

function fitToStage() {
  if (!page.running) return;
  if (page.program._vis_resizable()) {
    const ratio = window.devicePixelRatio || 1;
    if (document.fullscreenElement) {
      if (!windowedSize && page.program._vis_width() > 0)
        windowedSize = [page.program._vis_width(), page.program._vis_height()];
      page.program._vis_resize(Math.round(screen.width * ratio), Math.round(screen.height * ratio));
    } else if (windowedSize) {
      page.program._vis_resize(windowedSize[0], windowedSize[1]);
      windowedSize = null;
    }
  }
  scaleView();
}

function scaleView() {
  const view = shownCanvas || $('view');
  const full = !!document.fullscreenElement;
  const ratio = window.devicePixelRatio || 1;
  const roomWidth = (full ? screen.width : window.innerWidth * 0.9) * ratio;
  const roomHeight = (full ? screen.height : window.innerHeight * 0.75) * ratio;
  const zoom = page.program && page.program._vis_resizable() && full ? 1
      : Math.max(1, Math.floor(Math.min(roomWidth / view.width, roomHeight / view.height)));
  view.style.width = (view.width * zoom / ratio) + 'px';
  view.style.height = (view.height * zoom / ratio) + 'px';
  view.dataset.scaledFor = view.width + 'x' + view.height;
}

// ---- Choosing plug-in and module ----

async function choosePlugin(name, moduleIndex) {
  const program = await programFor(name);
  const select = $('module');
  select.innerHTML = '';
  moduleNames(program).forEach((text, index) => {
    const option = document.createElement('option');
    option.value = index;
    option.textContent = index + ': ' + text;
    select.appendChild(option);
  });
  select.value = String(moduleIndex);
  $('plugin').value = name;
  return startModule(name, moduleIndex, seedParameter());
}

function seedParameter() {
  return params.has('seed') ? Number(params.get('seed')) : undefined;
}

// ---- Files ----

async function playFile(file) {
  clearMessage();
  const bytes = await file.arrayBuffer();
  if (/\.spectrum$/i.test(file.name)) {
    if (bytes.byteLength < spectrumFrameBytes) {
      showMessage(file.name + ' holds no whole spectrum frame (1152 bytes each)');
      return;
    }
    useFeed(spectrumReplay(bytes));
    setState('replaying ' + file.name);
    return;
  }
  let sound;
  try {
    sound = await decodeSound(bytes);
  } catch (error) {
    showMessage(file.name + ' is not a sound the browser can decode');
    return;
  }
  if (!window.visSound) {
    showMessage('sound cannot be analysed in this page');
    return;
  }
  useFeed(window.visSound.fileFeed(sound, page));
  setState('playing ' + file.name);
}

// The sound in `bytes`, decoded by the browser. A WAV file is decoded at its own sample rate,
// as vishost reads it (the browser would resample it otherwise); other files at 44.1 kHz.
async function decodeSound(bytes) {
  const context = new OfflineAudioContext(2, 1, wavSampleRate(bytes) || 44100);
  return context.decodeAudioData(bytes);
}

// The sample rate in a WAV file's format chunk, or 0 when `bytes` are no WAV file.
function wavSampleRate(bytes) {
  const view = new DataView(bytes);
  const tag = (at) => String.fromCharCode(view.getUint8(at), view.getUint8(at + 1),
                                          view.getUint8(at + 2), view.getUint8(at + 3));
  if (bytes.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return 0;
  for (let at = 12; at + 16 <= bytes.byteLength; at += 8 + view.getUint32(at + 4, true)) {
    const rate = view.getUint32(at + 12, true);
    if (tag(at) === 'fmt ') return rate >= 3000 && rate <= 768000 ? rate : 0;
  }
  return 0;
}

// Live sound: 'microphone', or 'tab' (a tab or the screen, with its sound).
async function listen(kind, words) {
  clearMessage();
  try {
    useFeed(await window.visSound.live(kind, page));
    setState('showing the sound of ' + words);
  } catch (error) {
    showMessage('no sound from ' + words + ': ' + error.message);
  }
}

// ---- A fixed run for tests: ?spectrum=URL&frames=N renders N frames at once; ?sound=URL
// analyses the whole sound first (page.spectra) ----

async function fixedRun() {
  const url = params.get('spectrum') || params.get('sound');
  const response = await fetch(url);
  if (!response.ok) {
    showMessage('cannot fetch ' + url);
    page.done = true;
    return;
  }
  let bytes = await response.arrayBuffer();
  if (params.has('sound')) {
    page.spectra = window.visSound.analyseWhole(page.program, await decodeSound(bytes));
    bytes = page.spectra.buffer;
  }
  const replay = spectrumReplay(bytes);
  const frames = params.has('frames') ? Number(params.get('frames')) : replay.frames;
  for (let i = 0; i < frames && page.running; ++i) renderFrame(replay.frame(i));
  present();
  stopModule();
  page.done = true;
}

// ---- The benchmark: ?bench=SECONDS&sound=URL[&size=WxH] plays the sound's analysis at 40 frames a
// second for that long, timing each frame's work on the main thread (analysis, render, drawing)
// ----

async function benchRun(seconds) {
  const size = /^([0-9]+)x([0-9]+)$/.exec(params.get('size') || '');
  if (size && page.program._vis_resizable()) page.program._vis_resize(Number(size[1]), Number(size[2]));
  const bytes = await (await fetch(params.get('sound'))).arrayBuffer();
  useFeed(window.visSound.fileFeed(await decodeSound(bytes), page, true));
  const times = [];
  let analysis = 0; // of which the analysis
  const started = performance.now();
  await new Promise((resolve) => {
    function frame() {
      if (!page.running) return resolve();
      const due = Math.floor((performance.now() - started) / 1000 * framesPerSecond);
      if (due >= times.length) {
        const before = performance.now();
        const spectrum = feed.frame(times.length);
        analysis += performance.now() - before;
        renderFrame(spectrum);
        present();
        times.push(performance.now() - before);
      }
      if (performance.now() - started >= seconds * 1000) return resolve();
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  });
  const elapsed = (performance.now() - started) / 1000;
  const sorted = times.slice().sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  page.bench = {
    frames: times.length, fps: times.length / elapsed,
    meanMs: times.reduce((sum, time) => sum + time, 0) / Math.max(1, times.length),
    medianMs: at(0.5), p95Ms: at(0.95), analysisMs: analysis / Math.max(1, times.length),
    width: page.shownSize()[0], height: page.shownSize()[1],
  };
  useFeed(null);
  stopModule();
  page.done = true;
}

// ---- Start ----

async function main() {
  window.addEventListener('pagehide', stopModule);
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', onKey);
  document.addEventListener('fullscreenchange', fitToStage);
  window.addEventListener('resize', scaleView);
  $('fullscreen').onclick = toggleFullScreen;
  $('configure').onclick = () => page.program && page.program._vis_config(page.module);
  $('plugin').onchange = () => choosePlugin($('plugin').value, 0);
  $('module').onchange = () => startModule(page.plugin, Number($('module').value), seedParameter());
  $('file').onchange = () => { if ($('file').files[0]) playFile($('file').files[0]); };
  $('microphone').onclick = () => listen('microphone', 'the microphone');
  $('tab').onclick = () => listen('tab', 'a tab or the screen');
  const stage = $('stage');
  stage.addEventListener('dragover', (event) => { event.preventDefault(); stage.classList.add('dropping'); });
  stage.addEventListener('dragleave', () => stage.classList.remove('dropping'));
  stage.addEventListener('drop', (event) => {
    event.preventDefault();
    stage.classList.remove('dropping');
    const file = event.dataTransfer.files[0];
    if (file) playFile(file);
  });

  page.direct = !params.has('spectrum') && !params.has('sound');
  const name = params.get('plugin') === 'zephrin' ? 'zephrin' : 'orlavo';
  const started = await choosePlugin(name, Number(params.get('module') || 0));
  if (params.has('bench') && started) return benchRun(Number(params.get('bench')) || 10);
  if ((params.has('spectrum') || params.has('sound')) && started) return fixedRun();
  requestAnimationFrame(tick);
  page.ready = true;
}

// A seek: the frames go on from where the sound now is.
page.restartFrames = () => { nextFrame = Math.floor(feedSeconds() * framesPerSecond); };
// The end of a file: silence, the module runs on.
page.soundEnded = () => { useFeed(null); setState('the sound ended'); };
page.renderFrame = renderFrame;
page.present = present;
page.startModule = startModule;
page.playFile = playFile;
main().catch((error) => showMessage(String(error && error.message || error)));
