// The page in a real browser: Debian's Chromium, headless, driven over its DevTools protocol
// (puppeteer-core), the page served from a local static server on a free port. Each case is
// one CTest case: node page_test.js CASE --site DIR --vishost PATH --work DIR.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const {serve, openBrowser, openPage} = require('./browser');

const options = {};
for (let i = 3; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
const caseName = process.argv[2];
const music = '/usr/share/games/asc/music/frontiers.mp3';
const seed = 7;
const frames = 60;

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

// A WAV file of recorded music (from 30 s into it, 16-bit stereo at 44.1 kHz), made once.
function wavFile(seconds = 2) {
  const file = path.join(options.work, `music-${seconds}.wav`);
  if (!fs.existsSync(file)) {
    childProcess.execFileSync('ffmpeg', ['-v', 'error', '-ss', '30', '-t', String(seconds), '-i',
                                         music, '-ac', '2', '-ar', '44100', '-c:a', 'pcm_s16le',
                                         '-y', file + '.part.wav']);
    fs.renameSync(file + '.part.wav', file);
  }
  return file;
}

// ---- The cases ----

const cases = {
  async jetsReplay(browser, base) {
    await replayCase(browser, base, 'orlavo', 0, sameBytes);
  },
  async flyersReplay(browser, base) {
    for (const module of [0, 1]) await replayCase(browser, base, 'zephrin', module, withinOneLevel);
  },
  // A WAV decoded by the browser and analysed in the page: vishost's spectra within one level.
  async wavAnalysis(browser, base) {
    const wav = wavFile();
    const expectedFile = path.join(options.work, 'wav.spectrum');
    vishost(['orlavo', wav, '--spectrum-out', expectedFile, '--out',
             path.join(options.work, 'unused.rgb')]);
    const expected = fs.readFileSync(expectedFile);
    const page = await openPage(browser, base, `plugin=orlavo&seed=${seed}&frames=10&sound=/work/music-2.wav`);
    await waitFor(page, 'window.visPage && (window.visPage.done || window.visPage.messages.length)');
    const result = await page.evaluate(() => ({
      messages: visPage.messages, spectra: visPage.spectra ? Array.from(visPage.spectra) : [],
    }));
    assert.deepStrictEqual(result.messages, []);
    assert.strictEqual(result.spectra.length, expected.length, 'frames analysed');
    let differing = 0;
    let worst = 0;
    for (let i = 0; i < expected.length; ++i) {
      const difference = Math.abs(result.spectra[i] - expected[i]);
      if (difference > 0) ++differing;
      worst = Math.max(worst, difference);
    }
    console.log(`wavAnalysis: ${expected.length / 1152} frames, ${differing} of ${expected.length} ` +
                `values differ, by at most ${worst}`);
    assert.ok(worst <= 1, `a value differs by ${worst} levels`);
    assert.ok(expected.some((value) => value > 0), 'the music shows');
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
  // A sound file dropped on the page plays and is shown; so are the microphone and a tab's sound
  // (Chromium's fake devices: a beep).
  async liveSound(browser, base) {
    wavFile(20);
    const page = await openPage(browser, base, 'plugin=zephrin');
    await waitFor(page, 'window.visPage && window.visPage.ready');
    await page.evaluate(async () => {
      const bytes = await (await fetch('/work/music-20.wav')).arrayBuffer();
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'music.wav', {type: 'audio/wav'}));
      document.getElementById('stage').dispatchEvent(
          new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    });
    await waitFor(page, 'visPage.soundShown && visPage.framesRendered > 20 || visPage.messages.length');
    assert.deepStrictEqual(await page.evaluate(() => visPage.messages), []);
    assert.match(await page.evaluate(() => document.getElementById('state').textContent), /music\.wav/);
    // Another plug-in takes the sound over, from where it was.
    await page.select('#plugin', 'orlavo');
    await waitFor(page, `visPage.plugin === 'orlavo' && visPage.running || visPage.messages.length`);
    await page.evaluate(() => { visPage.soundShown = false; });
    await waitFor(page, 'visPage.soundShown || visPage.messages.length');
    assert.deepStrictEqual(await page.evaluate(() => visPage.messages), []);

    for (const [button, state] of [['#microphone', /microphone/], ['#tab', /a tab or the screen/]]) {
      await page.click(button);
      await waitFor(page, `${state}.test(document.getElementById('state').textContent) ||
                           visPage.messages.length`);
      await page.evaluate(() => { visPage.soundShown = false; });
      await waitFor(page, 'visPage.soundShown || visPage.messages.length');
      assert.deepStrictEqual(await page.evaluate(() => visPage.messages), [], button);
    }
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
  // F, handed by the plug-in to the player, goes full screen: the flyers draw at the screen's
  // size, and at their own again after a second F; the jets keep theirs, scaled.
  async fullScreen(browser, base) {
    for (const [plugin, resizable] of [['zephrin', true], ['orlavo', false]]) {
      const page = await openPage(browser, base, `plugin=${plugin}`);
      await waitFor(page, 'window.visPage && window.visPage.ready && visPage.framesRendered > 2');
      const size = () => page.evaluate(() => visPage.shownSize());
      const before = await size();
      await page.keyboard.press('KeyF');
      await waitFor(page, 'document.fullscreenElement !== null');
      const screenSize = await page.evaluate(() => [screen.width, screen.height].map(
          (length) => Math.round(length * (window.devicePixelRatio || 1))));
      if (resizable) await waitFor(page, `visPage.shownSize().join() === '${screenSize.join()}'`);
      else await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.deepStrictEqual(await size(), resizable ? screenSize : before, `${plugin} in full screen`);
      await page.keyboard.press('KeyF');
      await waitFor(page, 'document.fullscreenElement === null');
      await waitFor(page, `visPage.shownSize().join() === '${before.join()}'`);
      assert.deepStrictEqual(page.errors, [], 'console errors');
      await page.close();
    }
  },
  // A plug-in's message box is a dialog of the page.
  async messageBox(browser, base) {
    const page = await openPage(browser, base, 'plugin=zephrin');
    await waitFor(page, 'window.visPage && window.visPage.ready');
    await page.click('#configure');
    await waitFor(page, 'visPage.boxes.length > 0');
    assert.strictEqual(page.dialogs.length, 1);
    assert.match(page.dialogs[0], /^Config\n\n.*Zephrin Visualization/s);
    assert.strictEqual(await page.evaluate(() => visPage.running), true);
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
  // Files dropped on the page: what is no sound or no spectrum file gets a message naming it,
  // and the module runs on; a spectrum file is replayed.
  async droppedFiles(browser, base) {
    wavFile();
    spectrumFile();
    const rows = [
      {name: 'notes.txt', bytes: 'text', message: /^notes\.txt is not a sound the browser can decode$/},
      {name: 'half.wav', bytes: 'wavHead', message: /^half\.wav is not a sound the browser can decode$/},
      {name: 'short.spectrum', bytes: 'short', message: /^short\.spectrum holds no whole spectrum frame/},
      {name: 'music.spectrum', bytes: 'spectrum', state: /^replaying music\.spectrum$/},
    ];
    const page = await openPage(browser, base, 'plugin=orlavo');
    await waitFor(page, 'window.visPage && window.visPage.ready');
    for (const row of rows) {
      const before = await page.evaluate(() => visPage.messages.length);
      await page.evaluate(async (name, kind) => {
        const contents = {
          text: () => new TextEncoder().encode('not a sound at all'),
          wavHead: async () => new Uint8Array(await (await fetch('/work/music-2.wav')).arrayBuffer()).slice(0, 60),
          short: () => new Uint8Array(100),
          spectrum: async () => new Uint8Array(await (await fetch('/work/music.spectrum')).arrayBuffer()),
        };
        const transfer = new DataTransfer();
        transfer.items.add(new File([await contents[kind]()], name));
        document.getElementById('stage').dispatchEvent(
            new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
      }, row.name, row.bytes);
      if (row.message) {
        await waitFor(page, `visPage.messages.length > ${before}`);
        const shown = await page.evaluate(() => ({
          text: document.getElementById('message').textContent,
          hidden: document.getElementById('message').hidden,
        }));
        assert.match(shown.text, row.message, row.name);
        assert.strictEqual(shown.hidden, false, row.name);
      } else {
        await waitFor(page, `/replaying/.test(document.getElementById('state').textContent)`);
        assert.match(await page.evaluate(() => document.getElementById('state').textContent), row.state);
        assert.strictEqual(await page.evaluate(() => document.getElementById('message').hidden), true);
      }
      assert.strictEqual(await page.evaluate(() => visPage.running), true, row.name);
    }
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
  // Keys the plug-in hands back: space pauses and resumes, Q stops the module; the settings it
  // saves as it quits are kept in the browser's storage and there at the next visit.
  async playerKeys(browser, base) {
    const page = await openPage(browser, base, 'plugin=orlavo');
    await waitFor(page, 'window.visPage && window.visPage.ready && visPage.framesRendered > 2');
    await page.focus('#view');
    const frames = () => page.evaluate(() => visPage.framesRendered);
    await page.keyboard.press('Space');
    const paused = await frames();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    assert.ok(await frames() <= paused + 1, 'frames went on while paused');
    await page.keyboard.press('Space');
    await waitFor(page, `visPage.framesRendered > ${paused + 4}`);
    await page.keyboard.press('KeyQ');
    await waitFor(page, '!visPage.running');
    const kept = await page.evaluate(() => localStorage.getItem('vishost:/plugins/plugin.ini'));
    assert.match(kept || '', /^\[Orlavo\]/m);
    await page.reload();
    await waitFor(page, 'window.visPage && window.visPage.ready');
    assert.strictEqual(await page.evaluate(
        () => visPage.program.FS.readFile('/plugins/plugin.ini', {encoding: 'utf8'})), kept);
    assert.deepStrictEqual(page.errors, [], 'console errors');
  },
};

async function main() {
  const run = cases[caseName];
  if (!run) throw new Error('no case ' + caseName + '; cases: ' + Object.keys(cases).join(', '));
  fs.mkdirSync(options.work, {recursive: true});
  const server = await serve(options.site, options.work);
  const browser = await openBrowser(options.work);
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
