// Runs the web build of the analysis under Node on a WAV of 32-bit float stereo samples and
// writes the spectrum frames vishost would make of it (1152 bytes each), as the page would.
//   node web_analysis_frames.js MODULE.js IN.wav OUT [--fixed FLOOR CEILING] [--bands LOW HIGH]
//                               [--fps NUMERATOR DENOMINATOR]
'use strict';
const fs = require('fs');
const path = require('path');

function fail(message) {
    console.error('web_analysis_frames: ' + message);
    process.exit(1);
}

// The sample rate and interleaved stereo samples of a WAV holding 32-bit floats, two channels.
function readWav(file) {
    const bytes = fs.readFileSync(file);
    if (bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE')
        fail(file + ' is not a WAV file');
    let format = null;
    for (let at = 12; at + 8 <= bytes.length;) {
        const id = bytes.toString('latin1', at, at + 4);
        const size = bytes.readUInt32LE(at + 4);
        const body = at + 8;
        if (id === 'fmt ') {
            let tag = bytes.readUInt16LE(body);
            if (tag === 0xfffe && size >= 26) tag = bytes.readUInt16LE(body + 24); // extensible
            format = {
                tag, channels: bytes.readUInt16LE(body + 2), rate: bytes.readUInt32LE(body + 4),
                bits: bytes.readUInt16LE(body + 14),
            };
        } else if (id === 'data') {
            if (!format || format.tag !== 3 || format.channels !== 2 || format.bits !== 32)
                fail(file + ' does not hold 32-bit float stereo samples');
            const count = Math.floor(Math.min(size, bytes.length - body) / 4);
            const samples = new Float32Array(count);
            for (let i = 0; i < count; ++i) samples[i] = bytes.readFloatLE(body + 4 * i);
            return {rate: format.rate, samples};
        }
        at = body + size + (size & 1);
    }
    fail(file + ' has no samples');
}

async function main() {
    const args = process.argv.slice(2);
    if (args.length < 3) fail('usage: MODULE.js IN.wav OUT [options]');
    const [modulePath, wavPath, outPath] = args;
    const options = {fixed: 0, floor: -70, ceiling: -12, low: 20, high: 16000, fps: [40, 1]};
    for (let i = 3; i < args.length; i += 3) {
        const pair = [Number(args[i + 1]), Number(args[i + 2])];
        if (args[i] === '--fixed') [options.fixed, options.floor, options.ceiling] = [1, ...pair];
        else if (args[i] === '--bands') [options.low, options.high] = pair;
        else if (args[i] === '--fps') options.fps = pair;
        else fail('unknown option ' + args[i]);
    }

    const createModule = require(path.resolve(modulePath));
    // The .wasm handed over as bytes: this Emscripten's loader would fetch() a path under Node.
    const wasmBinary = fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, '.wasm'));
    const m = await createModule({wasmBinary});

    const {rate, samples} = readWav(wavPath);
    const length = samples.length / 2;
    const analysis = m._vishost_analysis_create(rate, options.fixed, options.floor,
                                                options.ceiling, options.low, options.high);
    if (!analysis) fail('the analysis refused the settings');
    const frames = m._vishost_frame_count(length, rate, options.fps[0], options.fps[1]);
    const samplesAt = m._malloc(Math.max(samples.byteLength, 4));
    m.HEAPF32.set(samples, samplesAt / 4);
    const chunk = 64; // frames a call
    const outAt = m._malloc(chunk * 1152);
    const out = fs.openSync(outPath, 'w');
    for (let first = 0; first < frames; first += chunk) {
        const count = Math.min(chunk, frames - first);
        if (m._vishost_analysis_frames(analysis, samplesAt, length, options.fps[0], options.fps[1],
                                       first, count, outAt) !== 0)
            fail('the analysis failed at frame ' + first);
        // HEAPU8 is read afresh: the memory may have grown during the call.
        fs.writeSync(out, m.HEAPU8.subarray(outAt, outAt + count * 1152));
    }
    fs.closeSync(out);
    m._free(outAt);
    m._free(samplesAt);
    m._vishost_analysis_destroy(analysis);
}

main().catch((error) => fail(String(error)));
