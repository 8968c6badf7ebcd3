// The page in a real browser: Debian's Chromium, headless, driven over its DevTools protocol
// (puppeteer-core), the page served from a local static server on a free port. Each case is
// one CTest case: node page_test.js CASE --site DIR --vishost PATH --work DIR.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const options = {};
for (let i = 3; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
const caseName = process.argv[2];
const music = '/usr/share/games/asc/music/frontiers.mp3';
const seed = 7;
const frames = 60;

// ---- The static server: the page's folder, and the test's own files under /work/ ----

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
};

function serve() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const [root, rest] = url.pathname.startsWith('/work/')
        ? [options.work, url.pathname.slice(6)] : [options.site, url.pathname.slice(1)];
    const file = path.join(root, path.normalize(rest || 'index.html'));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---- The browser ----

async function openBrowser() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: 'new',
    // WebGL on the CPU (SwiftShader): a machine without a GPU, as CI's.
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
    userDataDir: fs.mkdtempSync(path.join(options.work, 'chromium-')),
  });
}

// A page at `query`, with what it writes to the console as errors collected.
async function openPage(browser, base, query) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('console', (message) => { if (message.type() === 'error') page.errors.push(message.text()); });
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(base + '/index.html?' + query);
  return page;
}

async function waitFor(page, expression) {
  await page.waitForFunction(expression, {timeout: 120000, polling: 50});
}

// The view's pixels as RGB24, top-down.
async function canvasRgb(page) {
  const data = await page.evaluate(() => {
    const view = document.getElementById('view');
    const pixels = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
    const rgb = [];
    for (let i = 0; i < pixels.length; i += 4) rgb.push(pixels[i], pixels[i + 1], pixels[i + 2]);
    return {width: view.width, height: view.height, rgb: rgb};
  });
  return {width: data.width, height: data.height, rgb: Buffer.from(data.rgb)};
}

// ---- The Linux build's frames ----

function vishost(args) {
  childProcess.execFileSync(options.vishost, args, {stdio: ['ignore', 'ignore', 'inherit']});
}

// A spectrum file from recorded music, made once per work folder.
function spectrumFile() {
  const file = path.join(options.work, 'music.spectrum');
  if (!fs.existsSync(file)) {
    vishost(['orlavo', music, '--start', '30', '--frames', String(frames), '--spectrum-out',
             file + '.part', '--out', path.join(options.work, 'unused.rgb')]);
    fs.renameSync(file + '.part', file);
  }
  return file;
}

// The last frame vishost renders from `spectrum`, as RGB24.
function linuxLastFrame(plugin, module, spectrum) {
  const out = path.join(options.work, `${plugin}-${module}.rgb`);
  vishost([plugin, '--spectrum', spectrum, '--module', String(module), '--seed', String(seed),
           '--frames', String(frames), '--out', out]);
  const all = fs.readFileSync(out);
  return all.subarray(all.length - all.length / frames);
}

// Writes both frames as PPM files beside each other when they differ, and says where.
function keepImages(name, width, height, expected, actual) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  for (const [kind, rgb] of [['expected', expected], ['actual', actual]])
    fs.writeFileSync(path.join(options.work, `${name}-${kind}.ppm`), Buffer.concat([header, rgb]));
  return `see ${path.join(options.work, name)}-expected.ppm and -actual.ppm`;
}

// Replays the spectrum file in the page and compares the last frame with the Linux build's.
async function replayCase(browser, base, plugin, module, compare) {
  const spectrum = spectrumFile();
  const expected = linuxLastFrame(plugin, module, spectrum);
  const page = await openPage(browser, base,
      `plugin=${plugin}&module=${module}&seed=${seed}&frames=${frames}&spectrum=/work/music.spectrum`);
  await waitFor(page, 'window.visPage && (window.visPage.done || window.visPage.messages.length)');
  const state = await page.evaluate(() => ({messages: visPage.messages, rendered: visPage.framesRendered}));
  assert.deepStrictEqual(state.messages, []);
  assert.strictEqual(state.rendered, frames);
  const actual = await canvasRgb(page);
  assert.strictEqual(actual.rgb.length, expected.length, 'frame size');
  compare(`${plugin}-${module}`, actual, expected);
  assert.deepStrictEqual(page.errors, [], 'console errors');
}

function sameBytes(name, actual, expected) {
  if (!actual.rgb.equals(expected))
    assert.fail(`the frame differs from the Linux build's; ` +
                keepImages(name, actual.width, actual.height, expected, actual.rgb));
}

// Within one level in 99 % of pixels (the rasterisers differ at the edges).
function withinOneLevel(name, actual, expected) {
  let off = 0;
  const pixels = expected.length / 3;
  for (let i = 0; i < pixels; ++i) {
    for (let c = 0; c < 3; ++c) {
      if (Math.abs(actual.rgb[3 * i + c] - expected[3 * i + c]) > 1) {
        ++off;
        break;
      }
    }
  }
  console.log(`${name}: ${off} of ${pixels} pixels off by more than one level`);
  if (off > pixels / 100)
    assert.fail(`${off} of ${pixels} pixels differ by more than one level; ` +
                keepImages(name, actual.width, actual.height, expected, actual.rgb));
}

// ---- The cases ----

const cases = {
  async jetsReplay(browser, base) {
    await replayCase(browser, base, 'orlavo', 0, sameBytes);
  },
  async flyersReplay(browser, base) {
    for (const module of [0, 1]) await replayCase(browser, base, 'zephrin', module, withinOneLevel);
  },
  // A dropped file that is no sound: a message on the page, and the module runs on.
  async droppedNonAudio(browser, base) {
    const page = await openPage(browser, base, 'plugin=orlavo');
    await waitFor(page, 'window.visPage && window.visPage.ready');
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['not a sound at all'], 'notes.txt', {type: 'text/plain'}));
      document.getElementById('stage').dispatchEvent(
          new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    });
    await waitFor(page, 'window.visPage.messages.length > 0');
    const shown = await page.evaluate(() => ({
      text: document.getElementById('message').textContent,
      hidden: document.getElementById('message').hidden,
      running: visPage.running,
    }));
    assert.match(shown.text, /notes\.txt/);
    assert.strictEqual(shown.hidden, false);
    assert.strictEqual(shown.running, true);
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
};

async function main() {
  const run = cases[caseName];
  if (!run) throw new Error('no case ' + caseName + '; cases: ' + Object.keys(cases).join(', '));
  fs.mkdirSync(options.work, {recursive: true});
  const server = await serve();
  const browser = await openBrowser();
  try {
    await run(browser, `http://127.0.0.1:${server.address().port}`);
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`${caseName}: passed`);
}

main().catch((error) => {
  console.error(`${caseName}: FAILED: ${error.message}`);
  process.exit(1);
});
