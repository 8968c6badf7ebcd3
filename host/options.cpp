/*
 * Turns the command-line arguments into an Options value, or into a text to print and a request to
 * exit. CLI11 stores each argument straight into a field of the result and checks values one at a
 * time; the rules that tie two options together are tested after that. Both steps report trouble
 * by throwing CLI11 errors, so one handler gives all messages the same form. No plug-in or audio
 * file is opened here: a path that does not exist passes and is left to the code that loads it.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "errors.h"

namespace vishost {

namespace {

// Fixed text that nothing derives from the options, so a change of behaviour has to be repeated
// here by hand. The FFT sizes follow from the 24 Hz rule: 44100 / 2048 is 21.5 Hz and 48000 / 2048
// is 23.4 Hz, while 1024 would give bins 43 and 47 Hz apart.
const char* const helpFooter = R"(
Usage: vishost --list PLUGIN
       vishost PLUGIN [AUDIO] [OPTIONS]

Outputs (--out):
  FILE.rgb, -      raw RGB24 frames, top-down client pixels after every render (- : stdout)
  FILE.png         the last frame
  FOLDER/          every frame as FOLDER/000000.png, 000001.png, ... (also any path that
                   is a folder or has no extension)
  FILE.gif         through ffmpeg, one palette for all frames; delays carry the remainder (no sound);
                   at most 2400 frames (60 s at 40 fps), gathered raw in $TMPDIR first (4 bytes
                   a pixel), which must keep 64 MB free
  FILE.mp4         through ffmpeg: H.264 (x264 veryfast, CRF 18) + AAC, sizes padded to even
  FILE.webm        through ffmpeg: VP9 + Opus, sizes padded to even
  Exports never wait for the clock; frame k shows the sound around sample
  floor(k * rate / fps), so picture and sound never drift apart.
  Without --out or --window the frames are rendered and dropped.
  A file or folder appears under its name only when complete, replacing an older one (its mode
  kept) only then; a folder is replaced only if it holds nothing but numbered frames.

Spectrum: per channel and frame a Hann-windowed FFT centred on the frame's sample. The FFT
  size is the smallest power of two with bins at most 24 Hz apart (2048 at 44.1 and 48 kHz,
  about 46 ms). Values 0-287 are bands log-spaced from --low (value 0) to --high (value 287),
  the half both plug-ins read; values 288-575 continue the same spacing and are 0 above the
  Nyquist frequency. A band takes its strongest FFT bin, or between bins (low bands) the
  power interpolated there. Levels are in dB against a full-scale sine: --floor and below
  give 0, --ceiling and above 255, linear in between. The live view hands render the sound
  that will be heard the module's latencyMs later; exports ignore the latency.

Live view (--window): the plug-in's window at --zoom times its size, with sound. Keys go to
  the plug-in's window; those it hands to the player act there: space pause, left/right
  seek 5 s, f full screen, q or Esc quit. The close button closes the plug-in's window.

With neither AUDIO nor --spectrum a built-in 30 s demo piece plays. With both, the spectrum
file drives the pictures and AUDIO gives the sound.

Exit codes: 0 done; 1 the plug-in's init failed or the run failed (writing, ffmpeg);
  2 bad options, audio, spectrum file, plug-in or output path (nothing is written);
  130 stopped by Ctrl-C (SIGINT), 143 by SIGTERM: within a second the module is shut down and
  the output holds the frames so far (a video's sound cut to the same length), or, if ffmpeg
  cannot finish it in time, is not written (the line says so).)";

} // namespace

// Does not let CLI11 errors escape: they become exit, exitCode and errorText in the result. Look
// at exit before using the options, because after an error they may be only partly filled and fps
// may not be set.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    Options& o = result.options;
    CLI::App app{"vishost: plays a visualisation plug-in over audio, live or into a file",
                 "vishost"};
    app.footer(helpFooter);
    app.set_version_flag("--version", std::string("vishost ") + VISHOST_VERSION);
    app.get_formatter()->column_width(26);

    // Kept as text because a rate may be a fraction such as 30000/1001, which parseFrameRate reads
    // after the parse. The default must be in place before add_option, since capture_default_str
    // copies it into the help at that moment.
    std::string fpsText = "40";
    app.add_option("PLUGIN", o.plugin, "The plug-in library (vis_*.so)")->required();
    app.add_option("AUDIO", o.audio, "Audio file: WAV, FLAC, OGG/Vorbis, Opus or MP3, any rate");
    app.add_flag("--list", o.list, "Print the plug-in's header and its modules, \"INDEX: NAME\"");
    app.add_flag("--config", o.config, "Open the module's configuration (about) box and exit");
    // Only the lower bound can be tested here; how many modules there are is known once the
    // plug-in is loaded, and PluginLibrary::module then refuses an index that is too high.
    app.add_option("--module", o.module, "Which module to run")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--spectrum", o.spectrumFile,
                   "Replay raw spectra: frames of 1152 bytes, 576 of channel 0 then 576 of "
                   "channel 1; - is stdin");
    app.add_option("--frames", o.frames, "How many frames (default: the whole sound or file)")
        ->check(CLI::PositiveNumber);
    app.add_option("--fps", fpsText, "Frames per second: 40, 29.97 or 30000/1001")
        ->capture_default_str();
    app.add_option("--out", o.out, "Export to FILE (see Outputs below)");
    app.add_flag("--window", o.window, "Live view with sound, keys handed to the plug-in");
    app.add_option("--zoom", o.zoom, "Live view zoom")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    // This range and those of the next three options look at one value each, so --low 5000 --high
    // 100 gets through them and is refused only by the comparison after the parse.
    app.add_option("--low", o.spectrum.lowHz, "Centre of spectrum value 0, Hz")
        ->check(CLI::Range(1.0, 20000.0))
        ->capture_default_str();
    app.add_option("--high", o.spectrum.highHz, "Centre of spectrum value 287, Hz")
        ->check(CLI::Range(1.0, 200000.0))
        ->capture_default_str();
    app.add_option("--floor", o.spectrum.floorDb, "Level that gives 0, dB")
        ->check(CLI::Range(-300.0, 100.0))
        ->capture_default_str();
    app.add_option("--ceiling", o.spectrum.ceilingDb, "Level that gives 255, dB")
        ->check(CLI::Range(-300.0, 100.0))
        ->capture_default_str();
    app.add_option("--ffmpeg", o.ffmpeg, "The ffmpeg program for .gif, .mp4 and .webm")
        ->capture_default_str();

    // CLI11's vector overload takes the arguments from the back, so they must be passed last to
    // first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        // Runs for the default as well as for a given rate, and inside the try block so that a bad
        // rate is reported like any other bad option.
        const auto fps = parseFrameRate(fpsText);
        if (!fps)
            throw CLI::ValidationError("--fps", "\"" + fpsText +
                                                    "\" is not a rate from 0 to 1000 (40, 29.97, "
                                                    "30000/1001)");
        o.fps = *fps;
        // Equal values are refused too: bands spaced from one frequency to the same one would all
        // coincide.
        if (o.spectrum.highHz <= o.spectrum.lowHz)
            throw CLI::ValidationError("--high", "must be above --low");
        // The scale from 0 to 255 needs a span of more than 0 dB between the two levels.
        if (o.spectrum.ceilingDb <= o.spectrum.floorDb)
            throw CLI::ValidationError("--ceiling", "must be above --floor");
        if (o.window && !o.out.empty())
            throw CLI::ValidationError("--window", "cannot be combined with --out");
        if (o.list && (o.config || o.window || !o.out.empty()))
            throw CLI::ValidationError("--list", "takes only the plug-in");
    } catch (const CLI::CallForHelp&) {
        // CLI11 signals help and version by exceptions derived from ParseError, so their handlers
        // must stand before the general one, which would report them as bad input. The exit code
        // keeps its default.
        result.exit = true;
        result.text = app.help();
    } catch (const CLI::CallForVersion&) {
        result.exit = true;
        result.text = app.version() + "\n";
    } catch (const CLI::ParseError& error) {
        result.exit = true;
        result.exitCode = exitBadInput;
        // ValidationError puts the option's name before its message, giving for example "vishost:
        // --high: must be above --low".
        result.errorText =
            "vishost: " + std::string(error.what()) + "\nRun with --help for more information.\n";
    }
    return result;
}

} // namespace vishost
