// Sound for the page: a decoded file played and analysed frame by frame, or live sound (the
// microphone, a tab's or the screen's sound) analysed as it comes. The analysis is vishost's
// own, compiled into the plug-in's program (web_analysis.h): the same spectra for the same
// samples, with automatic levels as vishost's default.
'use strict';

(function () {
  const framesPerSecond = 40;
  const spectrumFrameBytes = 1152;

  // Interleaved stereo float samples of `buffer` (mono is played on both channels).
  function interleaved(buffer) {
    const left = buffer.getChannelData(0);
    const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : left;
    const samples = new Float32Array(buffer.length * 2);
    for (let i = 0; i < buffer.length; ++i) {
      samples[2 * i] = left[i];
      samples[2 * i + 1] = right[i];
    }
    return samples;
  }

  // A copy of `samples` in the program's memory, freed with program._free.
  function intoProgram(program, samples) {
    const pointer = program._malloc(samples.byteLength);
    if (!pointer) throw new Error('not enough memory for the sound');
    program.HEAPF32.set(samples, pointer >> 2);
    return pointer;
  }

  function newAnalysis(program, sampleRate) {
    const analysis = program._vishost_analysis_create(sampleRate, 0, -70, -12, 20, 16000);
    if (!analysis) throw new Error('no analysis at ' + sampleRate + ' Hz');
    return analysis;
  }

  // Every frame of a whole decoded sound at once, as vishost exports it: frameCount · 1152 bytes.
  function analyseWhole(program, buffer) {
    const length = buffer.length;
    const frames = program._vishost_frame_count(length, buffer.sampleRate, framesPerSecond, 1);
    const analysis = newAnalysis(program, buffer.sampleRate);
    const samples = intoProgram(program, interleaved(buffer));
    const out = program._malloc(Math.max(1, frames) * spectrumFrameBytes);
    try {
      if (program._vishost_analysis_frames(analysis, samples, length, framesPerSecond, 1, 0,
                                           frames, out) !== 0)
        throw new Error('the analysis failed');
      return program.HEAPU8.slice(out, out + frames * spectrumFrameBytes);
    } finally {
      program._free(out);
      program._free(samples);
      program._vishost_analysis_destroy(analysis);
    }
  }

  // A decoded file, played through the speakers; frame k shows the sound from sample
  // floor(k · rate / 40), where the playing has reached.
  // With `quiet`, nothing is played and the feed's clock is the page's (the benchmark). The
  // playing starts `from` seconds into the sound.
  function fileFeed(buffer, page, quiet, from) {
    const program = page.program;
    const rate = buffer.sampleRate;
    const length = buffer.length;
    const samples = intoProgram(program, interleaved(buffer));
    const out = program._malloc(spectrumFrameBytes);
    let analysis = newAnalysis(program, rate);
    let lastStart = -1;
    const context = quiet ? null : new AudioContext();
    let source = null;
    let offset = 0;    // seconds into the sound where the current playing began
    let startedAt = 0; // the context's time then
    let stopped = false;

    function play(from) {
      if (quiet) return;
      if (source) {
        source.onended = null;
        source.stop();
      }
      offset = Math.max(0, Math.min(from, buffer.duration));
      source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.onended = () => { if (!stopped) page.soundEnded && page.soundEnded(); };
      startedAt = context.currentTime;
      source.start(0, offset);
    }
    play(from || 0);

    return {
      program: program,
      buffer: buffer,
      clock: quiet ? null : () => offset + (context.currentTime - startedAt),
      frame(index) {
        if (page.program !== program) return null; // another plug-in took over
        const start = Math.floor(index * rate / framesPerSecond);
        if (start >= length) return null;
        // The levels follow the music forwards only: a step back starts them again.
        if (start < lastStart) {
          program._vishost_analysis_destroy(analysis);
          analysis = newAnalysis(program, rate);
        }
        lastStart = start;
        if (program._vishost_analysis_frame(analysis, samples, 0, length, length, start, out) !== 0)
          return null;
        return program.HEAPU8.subarray(out, out + spectrumFrameBytes);
      },
      pause(on) {
        if (quiet) return;
        if (on) context.suspend();
        else context.resume();
      },
      seek(seconds) {
        play(offset + (context.currentTime - startedAt) + seconds);
        page.restartFrames && page.restartFrames();
      },
      stop() {
        stopped = true;
        if (source) source.stop();
        if (context) context.close();
        program._vishost_analysis_destroy(analysis);
        program._free(out);
        program._free(samples);
      },
    };
  }

  // The processor that hands the live sound to the page, 128 frames at a time.
  const captureProcessor = `
    class Capture extends AudioWorkletProcessor {
      process(inputs) {
        const input = inputs[0];
        if (input.length > 0) {
          const left = input[0];
          const right = input.length > 1 ? input[1] : input[0];
          const frames = new Float32Array(left.length * 2);
          for (let i = 0; i < left.length; ++i) {
            frames[2 * i] = left[i];
            frames[2 * i + 1] = right[i];
          }
          this.port.postMessage(frames, [frames.buffer]);
        }
        return true;
      }
    }
    registerProcessor('vishost-capture', Capture);`;

  // Live sound from the microphone ('microphone') or a tab or the screen ('tab'): each frame
  // shows the newest sound that fills the analysis's window.
  async function live(kind, page) {
    const stream = kind === 'tab'
        ? await navigator.mediaDevices.getDisplayMedia({video: true, audio: true})
        : await navigator.mediaDevices.getUserMedia({audio: true});
    if (stream.getAudioTracks().length === 0) {
      stream.getTracks().forEach((track) => track.stop());
      throw new Error('the shared tab or screen gives no sound (share it with its audio)');
    }
    stream.getVideoTracks().forEach((track) => track.stop()); // only the sound is wanted
    const program = page.program;
    const context = new AudioContext();
    const rate = context.sampleRate;
    let analysis = newAnalysis(program, rate);
    const window = program._vishost_analysis_fft_size(analysis);
    const out = program._malloc(spectrumFrameBytes);
    // What the analysis may still read: frames [first, first + held) of the sound so far; it
    // needs those from `needed` on (what it was last told to forget is before).
    const capacity = rate * 4;
    let held = 0;
    let first = 0;
    let needed = 0;
    let samples = program._malloc(capacity * 8);
    const url = URL.createObjectURL(new Blob([captureProcessor], {type: 'text/javascript'}));
    await context.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    const input = context.createMediaStreamSource(stream);
    const capture = new AudioWorkletNode(context, 'vishost-capture');
    capture.port.onmessage = (event) => {
      const frames = event.data;
      const count = frames.length / 2;
      if (held + count > capacity) {
        let keep = first + held - Math.max(needed, first);
        if (keep + count > capacity) {
          // Nobody drew for seconds (a hidden tab): the levels start again from the newest sound.
          program._vishost_analysis_destroy(analysis);
          analysis = newAnalysis(program, rate);
          keep = Math.min(held, window);
          needed = first + held - keep;
        }
        program.HEAPF32.copyWithin(samples >> 2, (samples >> 2) + 2 * (held - keep),
                                   (samples >> 2) + 2 * held);
        first += held - keep;
        held = keep;
      }
      program.HEAPF32.set(frames, (samples >> 2) + 2 * held);
      held += count;
    };
    input.connect(capture);

    return {
      program: program,
      frame() {
        if (page.program !== program || held < window) return null;
        const total = first + held;
        const start = total - window / 2; // the newest frame whose window is complete
        if (program._vishost_analysis_frame(analysis, samples, first, held, total + window / 2,
                                            start, out) !== 0)
          return null;
        needed = start - window / 2;
        program._vishost_analysis_forget_before(analysis, needed);
        return program.HEAPU8.subarray(out, out + spectrumFrameBytes);
      },
      stop() {
        capture.port.onmessage = null;
        stream.getTracks().forEach((track) => track.stop());
        context.close();
        program._vishost_analysis_destroy(analysis);
        program._free(out);
        program._free(samples);
        samples = 0;
      },
    };
  }

  window.visSound = {fileFeed: fileFeed, live: live, analyseWhole: analyseWhole};
})();
