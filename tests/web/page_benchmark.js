// The page's benchmark in headless Chromium: each module at 40 frames a second over recorded
// music (the page's own analysis included), with the main thread's time per frame; and the
// size of what a visitor downloads, gzip-compressed. The flyers also at a full screen's size.
// node page_benchmark.js --site DIR --sound FILE --work DIR [--seconds S]
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {serve, openBrowser, openPage} = require('./browser');

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
const seconds = Number(options.seconds || 10);
const goals = {orlavo: 4, zephrin: 8};

function sizes() {
  let total = 0;
  const rows = [];
  for (const name of fs.readdirSync(options.site).sort()) {
    const bytes = fs.readFileSync(path.join(options.site, name));
    const packed = zlib.gzipSync(bytes, {level: 9}).length;
    total += packed;
    rows.push(`  ${name.padEnd(14)} ${String(bytes.length).padStart(9)} bytes, ${String(packed).padStart(8)} gzip`);
  }
  console.log(rows.join('\n'));
  console.log(`page, scripts and wasm: ${(total / 1048576).toFixed(2)} MB gzip (goal: under 2 MB)`);
}

async function main() {
  fs.mkdirSync(options.work, {recursive: true});
  fs.copyFileSync(options.sound, path.join(options.work, 'bench.sound'));
  sizes();
  const server = await serve(options.site, options.work);
  const browser = await openBrowser(options.work);
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const runs = [['orlavo', 0, 'jets', ''], ['zephrin', 0, 'flyers', ''],
                  ['zephrin', 1, 'flyers with the analyser', ''],
                  ['zephrin', 1, 'the same at 1920 x 1080', '1920x1080']];
    for (const [plugin, module, words, size] of runs) {
      const page = await openPage(browser, base,
          `plugin=${plugin}&module=${module}&bench=${seconds}&sound=/work/bench.sound&size=${size}`);
      await page.waitForFunction('window.visPage && (visPage.done || visPage.messages.length)',
                                 {timeout: (seconds + 120) * 1000});
      const result = await page.evaluate(() => ({bench: visPage.bench, messages: visPage.messages}));
      if (!result.bench) throw new Error(`${plugin} ${module}: ${result.messages.join('; ')}`);
      const b = result.bench;
      console.log(`${words.padEnd(25)} ${b.width}x${b.height}: ${b.frames} frames at ` +
                  `${b.fps.toFixed(1)} fps; main thread per frame: mean ${b.meanMs.toFixed(2)} ms, ` +
                  `median ${b.medianMs.toFixed(2)}, 95th percentile ${b.p95Ms.toFixed(2)}, of which the ` +
                  `analysis ${b.analysisMs.toFixed(2)} ` +
                  `(goal: under ${goals[plugin]} ms)`);
      if (page.errors.length) console.log('  console errors: ' + page.errors.join('; '));
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error('bench-web: ' + error.message);
  process.exit(1);
});
