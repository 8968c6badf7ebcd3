// The browser side of the page's tests and benchmark: a static server for the page's folder
// (and a work folder under /work/) on a free port, and Debian's Chromium, headless, driven over
// its DevTools protocol by puppeteer-core.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

// ---- The static server: the page's folder, and the test's own files under /work/ ----

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
};

function serve(site, work) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const [root, rest] = url.pathname.startsWith('/work/')
        ? [work, url.pathname.slice(6)] : [site, url.pathname.slice(1)];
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

async function openBrowser(work) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: 'new',
    // WebGL on the CPU (SwiftShader): a machine without a GPU, as CI's.
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--autoplay-policy=no-user-gesture-required', '--mute-audio',
           '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    userDataDir: fs.mkdtempSync(path.join(work, 'chromium-')),
  });
}

// A page at `query`, with what it writes to the console as errors collected.
async function openPage(browser, base, query) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('console', (message) => { if (message.type() === 'error') page.errors.push(message.text()); });
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.dialogs = [];
  page.on('dialog', (dialog) => {
    page.dialogs.push(dialog.message());
    dialog.accept();
  });
  await page.goto(base + '/index.html?' + query);
  return page;
}

module.exports = {serve, openBrowser, openPage};
