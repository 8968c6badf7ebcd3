/* The analysis as C functions, for the web page's WebAssembly module (and any other caller
   that is not C++): interleaved stereo float samples in, 1152-byte spectrum frames out (576
   values of channel 0, then 576 of channel 1), the same bytes as vishost for the same samples.
   Sample positions are doubles holding whole numbers, as JavaScript numbers are; a function
   that is handed a value out of its range does nothing and returns -1 (or null). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VishostAnalysis VishostAnalysis;

/* An analyser for sound at `sampleRate` (1 to 1,000,000 Hz). `fixedLevels` 0: automatic levels
   (as vishost's default); otherwise dB from `floorDb` to `ceilingDb` (-300 to 100, floor
   below ceiling) become 0 to 255. `lowHz` (1 to 20000) and `highHz` (1 to 200000, above lowHz)
   are the centres of values 0 and 287: vishost's defaults are 20 and 16000. */
VishostAnalysis* vishost_analysis_create(int sampleRate, int fixedLevels, double floorDb,
                                         double ceilingDb, double lowHz, double highHz);
void vishost_analysis_destroy(VishostAnalysis* analysis);

/* The FFT's length in frames: a frame's spectrum reads fftSize / 2 frames either side of its
   first sample. */
int vishost_analysis_fft_size(const VishostAnalysis* analysis);

/* The frame that starts at sample `centre` into `out` (1152 bytes), from frames [first,
   first + count) of a sound `length` frames long held at `samples` (interleaved stereo).
   Sound outside the sound's length is silence. The part held must cover centre - fftSize / 2 to
   centre + fftSize / 2 and, with automatic levels, every frame from where the previous call's
   part began (the levels follow the music from its start). 0 when done. */
int vishost_analysis_frame(VishostAnalysis* analysis, const float* samples, double first,
                           double count, double length, double centre, unsigned char* out);

/* No later call asks for a frame before `frame`: what a step back there would need goes. */
void vishost_analysis_forget_before(VishostAnalysis* analysis, double frame);

/* Frames firstFrame to firstFrame + frameCount - 1 of a whole sound of `length` frames in
   memory, at fpsNumerator / fpsDenominator frames a second (each 1 to 1,000,000; vishost's
   default is 40 / 1), into `out` (frameCount · 1152 bytes): frame k starts at sample
   floor(k · sampleRate / fps), as in vishost's exports. 0 when done. */
int vishost_analysis_frames(VishostAnalysis* analysis, const float* samples, double length,
                            int fpsNumerator, int fpsDenominator, double firstFrame, int frameCount,
                            unsigned char* out);

/* The number of frames vishost makes for a sound of `length` frames: those that start in it.
   -1 for values out of range. */
double vishost_frame_count(double length, int sampleRate, int fpsNumerator, int fpsDenominator);

#ifdef __cplusplus
}
#endif
