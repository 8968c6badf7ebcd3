/*
 * Turns the argument list into a ParsedCommandLine: options ready for a run, or an exit with its
 * text and code. The table from declarations() ties each name to a field of Values, which CLI11
 * fills while parsing. Then convertWords turns texts into typed values, crossOptionRules tests the
 * combinations, and findNamedPlugin replaces the plug-in's name with what the search returns. That
 * order must stay, because the rules read converted values. Problems travel as CLI11 errors or
 * InputError up to parseCommandLine, which turns them into messages.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <type_traits>

#include "argument_checks.h"
#include "errors.h"
#include "render/plugin_search.h"

namespace vishost {

namespace {

// Both limits are also written out in the error texts and the help (86400, 5000), so a change here
// needs those texts changed by hand.
constexpr double maxExcerptSeconds = 86400.0;
constexpr int maxAvOffsetMs = 5000;

// The help is held in two pieces because declareCommandLine puts the text of outputsHelp() between
// them; this piece ends, and the next begins, where that text joins.
const char* const helpFooter = R"(
Usage: vishost --list [PLUGIN]
       vishost --list-sources
       vishost PLUGIN [AUDIO...] [OPTIONS]

Plug-ins: PLUGIN is a path (anything with a /) or a name: orlavo, vis_orlavo and vis_orlavo.so
  all name vis_orlavo.so, looked for in the folders of $VISHOST_PLUGIN_PATH (separated by :,
  each from /; relative ones are ignored), then in ../lib/vishost/plugins beside this program
  (installed), then in ../plugins (the build tree). --list without PLUGIN lists every plug-in
  found there.

)";

// This is plain text that nothing derives from the code. Figures such as 7680x4320, the default
// zoom or the --av-offset range have to follow by hand when the checks or defaults change.
const char* const helpAfterOutputs =
    R"(  Sizes: an export is the plug-in's own size (orlavo 335 x 190, zephrin 256 x 216) unless
  --size WxH (1x1 to 7680x4320) or --zoom N (N times that size) asks for another. A window
  that can be resized (zephrin) is resized to it, as a drag of its frame would, and draws at
  that size; a fixed one (orlavo) is scaled: --scale crisp (the default) makes each pixel a
  whole square block, the largest that fits (every Nth pixel kept when the size is smaller),
  centred on black; --scale smooth fills the size with a filtered picture, its aspect kept,
  black bars beside it. The live view does the same at its window's size.
  Exports never wait for the clock; frame k shows the sound around sample
  floor(k * rate / fps), so picture and sound never drift apart.
  Without --out or --window the frames are rendered and dropped.
  A file or folder appears under its name only when complete, replacing an older one (its mode
  kept) only then; a folder is replaced only if it holds nothing but numbered frames. An output
  that is an input (the audio, the spectrum file, the plug-in or a library the run loads, also
  through links) or a folder holding one is refused, and so is, in a sticky folder (/tmp), a
  link or a file of another user's.

Spectrum: per channel and frame a Hann-windowed FFT centred on the frame's sample. The FFT
  size is the smallest power of two with bins at most 24 Hz apart (2048 at 44.1 and 48 kHz,
  about 46 ms). Values 0-287 are bands log-spaced from --low (value 0) to --high (value 287),
  the half both plug-ins read; values 288-575 continue the same spacing and are 0 above the
  Nyquist frequency. A band takes its strongest FFT bin, or between bins (low bands) the
  power interpolated there. Levels are in dB against a full-scale sine.
  --levels auto (the default) follows the music: 0-255 span 90 dB, tilted by +3 dB an octave
  around 1 kHz (pink noise shows flat), and sit so that the median of values 0-287 is 75 on
  average over the last few seconds (a running mean, 4 s time constant, of the sound up to
  the end of the frame's window); a rise of more than 16 dB is followed within a few frames
  (the level is lifted to 16 dB under it), a fall at the running mean's pace; a band that
  stays above that median (the bass of mastered music) is lowered by 0.6 of its excess, so it
  moves instead of standing at the top; silence and pauses keep the level. It depends on the
  sound alone: every export of a file and the live view show the same levels.
  --levels fixed: --floor and below give 0, --ceiling and above 255, linear in between, no
  tilt; --floor or --ceiling alone select it. The live view hands render the sound that
  will be heard the module's latencyMs later; exports ignore the latency.

Live view (--window): the plug-in's window at --zoom times its size (default 2) or at --size,
  with sound; resized or in full screen a resizable plug-in window follows the view's size
  (once a drag has settled), a fixed one is scaled by --scale. Keys go to
  the plug-in's window; those it hands to the player act there: space pause, left/right
  seek 5 s, n the next song (after the last: the end), p the song's start (in its first 3 s:
  the song before), f full screen, q quit, Esc leave full screen (in a window: quit). The close
  button closes the plug-in's window. --av-offset MS shows the picture MS later than the sound
  (earlier when negative): for speakers whose delay the sound server does not know, such as
  Bluetooth ones; with --capture, 0 or more (the picture is held back).

Capture (--capture [SOURCE]): what the system plays, live from the sound server (PulseAudio,
  or PipeWire's PulseAudio server; PULSE_SERVER names another), at the source's own rate. With
  no SOURCE the monitor of the default output; --list-sources names the others (the one marked
  * is that monitor). A capture has no end: an export needs --duration or --frames, and the
  SOURCE, if given, comes after the plug-in (vishost PLUGIN --capture [SOURCE]). A server that
  goes away, freezes (nothing for 5 s) or loses the source ends the run, the recording kept.

With neither AUDIO nor --spectrum nor --capture a built-in 30 s demo piece plays. With both
AUDIO and --spectrum, the spectrum file drives the pictures and AUDIO gives the sound. Several
AUDIO files play in turn as one sound, at the first one's rate, the levels carrying on from
song to song; all are opened before the run starts, and one that cannot be played is refused
then. --start and --duration take an excerpt in seconds, of the sound (all the songs as one)
or of the spectrum file (at --fps frames a second).

Exit codes: 0 done; 1 the plug-in's init failed or the run failed (writing, encoding);
  2 bad options, audio, spectrum file, plug-in or output path (nothing is written);
  130 stopped by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP (the terminal closed): within
  a second the module is shut down and the output holds the frames so far (a video's sound cut
  to the same length), or, if it cannot be finished in time, is not written; one line says
  how long the run took and what it kept.)";

// Whole numbers from `lowest` up, said as a person would read the range.
CLI::Validator wholeNumberFrom(long long lowest) {
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // message. The limit is captured by value because the validator outlives this call.
    return CLI::Validator(
        [lowest](std::string& text) -> std::string {
            long long value = 0;
            std::size_t used = 0;
            try {
                // stoll stops at the first character that is no digit and tells in `used` how far
                // it came: "12x" gives 2 of 3 characters and is refused below. Empty text and
                // numbers too big for long long throw, and end in the same message through used =
                // 0.
                value = std::stoll(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != text.size() || used == 0 || value < lowest)
                return "\"" + text + "\" is not a whole number of " + std::to_string(lowest) +
                       " or more";
            return "";
        },
        "INT>=" + std::to_string(lowest));
}

// The number that `text` is as a whole, or none when any of it is not part of the number.
std::optional<double> wholeTextNumber(const std::string& text) {
    std::size_t used = 0;
    try {
        // stod also reads forms such as "1e3", "inf" and "nan", and those come back as numbers.
        // Callers must write their range tests so that infinity and NaN fail them.
        const double value = std::stod(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Seconds of sound: a plain decimal number, at most a day; zero allowed for a start only.
CLI::Validator secondsCheck(const std::string& option, bool positive) {
    return CLI::Validator(
        [option, positive](std::string& text) -> std::string {
            const std::optional<double> value = wholeTextNumber(text);
            // The test is written !(value >= 0) and not value < 0 because each ordered comparison
            // with NaN is false: this way NaN is refused. Infinity fails the upper limit. "0"
            // passes for --start, where `positive` is false, and is refused for --duration.
            if (!value || !(*value >= 0) || (positive && *value == 0) || *value > maxExcerptSeconds)
                return "\"" + text + "\" is not a number of seconds " +
                       (positive ? "above 0" : "from 0") + " up to 86400 (one day)";
            return "";
        },
        "SECONDS");
}

// A number from `lowest` to `highest` (whole when `whole`), said as a person reads the range.
CLI::Validator numberIn(double lowest, double highest, bool whole) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const std::optional<double> value = wholeTextNumber(text);
            // NaN fails both comparisons and so falls through to the error. With `whole` set, 2.5
            // is refused because its floor is 2.
            if (value && *value >= lowest && *value <= highest &&
                (!whole || *value == std::floor(*value)))
                return "";
            char range[96];
            // %g writes the limits without trailing zeros, as in "whole number from 1 to 16". It
            // keeps six significant digits, so 200000 still prints in full, while a limit of
            // 1000000 would appear as 1e+06.
            std::snprintf(range, sizeof range, "%s from %g to %g",
                          whole ? "whole number" : "number", lowest, highest);
            return "\"" + text + "\" is not a " + range;
        },
        "");
}

// One of two words.
CLI::Validator oneOf(const std::string& first, const std::string& second) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The comparison is exact, case included: "Crisp" is refused. convertWords relies on
            // this when it tests for one word and takes anything else as the other.
            if (text == first || text == second) return "";
            return "\"" + text + "\" is neither " + first + " nor " + second;
        },
        "");
}

// The help in the program's own words: each option with the word its help names for its value
// (FILE, N, SECONDS), its default in words, and none of the parser's type notation.
class PlainFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        // The leading space parts the word from the option's name, as in "--module N". The text is
        // the declaration's valueText, which declare() hands over; the lines below serve
        // declarations that have none.
        if (!option->get_option_text().empty()) return " " + option->get_option_text();
        // A flag has no type name; an option that takes a value has one.
        return !option->get_type_name().empty() && !option->get_positional() ? " VALUE" : "";
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        // The default text is empty unless declare() captured it, so only declarations with
        // showDefault get the addition, such as "(default 40)" for --fps.
        const std::string fallback = option->get_default_str();
        if (fallback.empty()) return option->get_description();
        return option->get_description() + " (default " + fallback + ")";
    }
};

// What is wrong with an argument the command line has no place for.
std::string extraArgumentText(const std::string& argument) {
    // The length test keeps a lone "-", which stands for standard input, from being called an
    // unknown option; it is reported as one argument too many instead.
    if (argument.size() > 1 && argument.front() == '-')
        return argument + " is not an option of vishost (--help lists them)";
    return "\"" + argument + "\" is one argument more than vishost takes (vishost PLUGIN " +
           "[AUDIO] [OPTIONS])";
}

// A parser's error in plain words: which option, what is wrong with it.
std::string plainWords(const CLI::ParseError& error) {
    const std::string text = error.what();
    // CLI11 puts the option's name before the first ": ". When there is no such mark, find gives
    // npos and the whole text becomes the name.
    const std::string name = text.substr(0, text.find(": "));
    if (error.get_name() == "ArgumentMismatch") {
        // These searches depend on the wording of CLI11's own messages. Should the library word
        // them differently, an argument mismatch falls to the general "wrong number of values", so
        // check them when CLI11 is updated.
        if (text.find("required but received") != std::string::npos)
            return name + " is given more than once; give it once";
        if (text.find(" missing") != std::string::npos) return name + " needs a value";
        return name + ": wrong number of values";
    }
    // This is the text CLI11 builds from RequiredError("PLUGIN"), which the rules below throw; a
    // changed name there would lose the fuller message.
    if (error.get_name() == "RequiredError" && text == "PLUGIN is required")
        return "PLUGIN is required: a name (orlavo, zephrin) or the path of a vis_*.so";
    // Other errors pass unchanged: the validators and rules of this program already word theirs
    // for the reader.
    return text;
}

// --frames: a whole number from 1 to maxFrames, said in words a person reads.
std::string checkFrameCount(const std::string& text) {
    std::int64_t frames = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
    // The limit is tested before the general error, so a number too long for 64 bits is called too
    // many frames and not "not a whole number". maxFramesText is the same limit in words and has
    // to agree with maxFrames.
    if (error == std::errc::result_out_of_range || (error == std::errc() && frames > maxFrames))
        return text + " is more than the " + maxFramesText + " frames a run may have";
    // from_chars takes no leading space and no plus sign, and stops at the first foreign
    // character: "40x" leaves `end` before the x and is refused here. Zero and negative numbers
    // are read well and reach the next test.
    if (error != std::errc() || end != text.data() + text.size())
        return "\"" + text + "\" is not a whole number of frames";
    if (frames < 1) return text + " frames: a run has at least 1";
    return "";
}

// --seed: a whole number from 0 to 4294967295 (what the plug-in's clock can hand to srand),
// read in decimal only; an error says why.
std::optional<std::uint32_t> parseSeed(const std::string& text, std::string& problem) {
    // The seed is read into 64 bits so that 4294967296 arrives as itself and is seen to be above
    // UINT32_MAX, instead of being cut to 0 by the cast.
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    // A number too long even for 64 bits still has `end` past its last digit, so it counts as
    // whole and gets the "more than" message. "-1" is invalid for an unsigned type, and "0x10"
    // stops at the x; both get the other message.
    const bool whole = error != std::errc::invalid_argument && end == text.data() + text.size();
    if (whole && (error == std::errc::result_out_of_range || seed > UINT32_MAX))
        problem = text + " is more than 4294967295, the largest seed";
    else if (!whole)
        problem = "\"" + text + "\" is not a whole number from 0 to 4294967295";
    else
        return static_cast<std::uint32_t>(seed);
    return std::nullopt;
}

// --size: WIDTHxHEIGHT, each from 1 up to the largest output size; an error says why.
std::optional<FrameSize> parseSize(const std::string& text, std::string& problem) {
    const std::size_t cross = text.find_first_of("xX");
    FrameSize size;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Each number must fill its side of the x exactly: for "335x190" the first read has to stop at
    // index 3 and the second at the end, so "640x480x2" fails. The tests on `cross` refuse "x190"
    // and "335x", because from_chars on an empty range returns its start, which is the very
    // position expected. The npos test must stay first, since the pointers are built from `cross`.
    const bool read =
        cross != std::string::npos &&
        std::from_chars(begin, begin + cross, size.width).ptr == begin + cross && cross > 0 &&
        std::from_chars(begin + cross + 1, end, size.height).ptr == end && cross + 1 < text.size();
    // A minus sign is read as part of a number, so negative widths and heights, like zero, are
    // turned away by these lower limits.
    if (read && size.width >= 1 && size.height >= 1 && size.width <= largestFrameSize.width &&
        size.height <= largestFrameSize.height)
        return size;
    problem = "\"" + text + "\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320";
    return std::nullopt;
}

// --av-offset: whole milliseconds from -5000 to 5000, a sign allowed.
std::string checkAvOffset(const std::string& text) {
    int value = 0;
    // from_chars does not accept a plus sign, so one at the front is stepped over: "+250" is read
    // as 250. The rfind from position 0 looks at the first character alone, and is false for empty
    // text, which from_chars then refuses.
    const char* first = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < -maxAvOffsetMs ||
        value > maxAvOffsetMs)
        return "\"" + text + "\" is not a whole number of milliseconds from -5000 to 5000";
    return "";
}

// The offset moves the live view's picture; a capture's picture cannot come before the sound
// that makes it has arrived.
void checkAvOffsetUse(const Options& o, bool given) {
    // `given` tells whether the option was typed, whatever its value: a run without it passes,
    // while "--av-offset 0" still needs --window.
    if (!given) return;
    if (!o.window || o.config)
        throw CLI::ValidationError("--av-offset", "moves the live view's picture and needs "
                                                  "--window; an export keeps picture and sound "
                                                  "together");
    if (o.capture && o.avOffsetMs < 0)
        throw CLI::ValidationError("--av-offset",
                                   std::to_string(o.avOffsetMs) +
                                       " with --capture: the picture cannot come before the "
                                       "sound it shows has been captured; give 0 or more");
}

// Whether two paths given by the user name one file (links followed); false when either is
// empty.
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    // equivalent follows links and compares the files themselves, but it needs existing files, and
    // an output often does not exist yet. Then the comparison below decides by path:
    // weakly_canonical resolves the part that exists and tidies the rest, so dir/./a and dir/a
    // come out equal. The error_code forms keep file system trouble from throwing.
    if (std::filesystem::equivalent(a, b, error)) return true;
    return std::filesystem::weakly_canonical(a, error) ==
           std::filesystem::weakly_canonical(b, error);
}

// --list-sources stands alone; a capture takes the place of the audio, and an export of one
// must be told its length, since a capture never ends.
void checkCaptureAndListing(const Options& o, std::size_t argumentCount) {
    if (o.listSources) {
        // The count covers the words of the whole command line, so --list-sources must be the only
        // one. The return skips the demand for a PLUGIN below.
        if (argumentCount != 1) throw CLI::ValidationError("--list-sources", "takes nothing else");
        return;
    }
    if (o.plugin.empty() && !o.list) {
        // In "vishost --capture orlavo" CLI11 gives orlavo to --capture as its optional SOURCE,
        // which leaves PLUGIN empty. Naming the word that was taken shows the user where the
        // plug-in went. An empty capture text means that no SOURCE was typed, and then the plain
        // "PLUGIN is required" fits.
        if (o.capture && !o.capture->empty())
            throw CLI::ValidationError("--capture", "took \"" + *o.capture +
                                                        "\" as its SOURCE and no PLUGIN is left: "
                                                        "put the plug-in first (vishost PLUGIN "
                                                        "--capture [SOURCE])");
        throw CLI::RequiredError("PLUGIN");
    }
    // From here on the rules concern captures alone. `capture` has three states: unset without the
    // option, empty for the default source, and otherwise the name of a source.
    if (!o.capture) return;
    if (!o.audio.empty())
        throw CLI::ValidationError("--capture", "cannot be combined with an audio file (" +
                                                    o.audio.front() + "): it is the sound");
    if (!o.spectrumFile.empty())
        throw CLI::ValidationError("--capture", "cannot be combined with --spectrum, which "
                                                "replays spectra instead of analysing sound");
    if (o.config)
        throw CLI::ValidationError("--capture", "cannot be combined with --config, which only "
                                                "opens the module's box");
    if (o.list) throw CLI::ValidationError("--list", "takes only the plug-in");
    if (o.startSeconds != 0)
        throw CLI::ValidationError("--start", "cannot be combined with --capture: a capture "
                                              "begins now");
    // A length is demanded for exports only; a capture shown in a window or rendered and dropped
    // may run until it is stopped.
    if (!o.out.empty() && !o.durationSeconds && !o.frames)
        throw CLI::ValidationError("--capture with --out needs --duration (or --frames): a "
                                   "capture has no end, and the file is written only once "
                                   "complete");
}

// What the command line sets: the options themselves, and the words that are turned into
// options once parsing is done (parseCommandLine's conversions and rules read them).
struct Values : Options {
    // The starting texts in this struct are the real defaults: convertWords reads them when the
    // option is not given, and the help prints them where showDefault is set. They must therefore
    // be texts that the conversions accept.
    std::string fpsText = "40";
    std::string captureText;
    std::string sizeText;
    std::string scaleText = "crisp";
    std::string levelsText = "auto";
    // Empty means that no seed was given: convertWords then leaves `seed` as it is.
    std::string seedText;
    // These texts and crf count only when their option was typed. convertWords copies them under
    // that condition, so the 0 in crf is never mistaken for a quality the user chose.
    std::string videoCodec, preset, audioCodec, audioBitrate;
    int crf = 0;
};

// Adds one option to the app, bound to its place in the values.
using Adder = std::function<CLI::Option*(CLI::App& app, Values& values, const std::string& name,
                                         const std::string& help)>;

// The place a field selector names: a member pointer, or a function for a nested field.
template <class Field> decltype(auto) placeOf(Values& values, Field field) {
    // CLI11 writes into the field when it parses, so this must yield a reference into `values`.
    // decltype(auto) keeps that reference; plain auto would return a copy, and the parsed value
    // would never reach the options.
    if constexpr (std::is_member_object_pointer_v<Field>)
        return (values.*field);
    else
        return field(values);
}

// An option (or positional) that takes a value into `field`.
template <class Field> Adder value(Field field) {
    // Binding waits until the returned function is called, so the table of declarations can be
    // built without an app or a Values. CLI11 picks the way to read the text from the field's
    // type.
    return
        [field](CLI::App& app, Values& values, const std::string& name, const std::string& help) {
            return app.add_option(name, placeOf(values, field), help);
        };
}

// A flag that sets `field`.
Adder flag(bool Options::*field) {
    return [field](CLI::App& app, Values& values, const std::string& name,
                   const std::string& help) { return app.add_flag(name, values.*field, help); };
}

// One option as the command line declares it; the help lists them in this order.
struct Declaration {
    // Designated initialisers have to follow the order of the members, so the entries in
    // declarations() must name theirs in the order used here. Moving a member means reordering the
    // entries.
    std::string name = {}; // "--module", or a positional's name
    std::string help = {};
    Adder add = {};
    std::string valueText = {}; // how the help writes the value ("N"); empty: CLI11's own
    std::optional<CLI::Validator> check = {};
    bool showDefault = false;   // the help names the value it starts with
    bool optionalValue = false; // the value may be left out (--capture [SOURCE])
};

// A validator from a parser that says what is wrong with a text (empty when nothing is).
template <class Parse> CLI::Validator parsedBy(Parse parse, std::string name) {
    return CLI::Validator(
        [parse](std::string& text) {
            std::string problem;
            // The parsed value is thrown away here and only `problem` counts. A parser used this
            // way must fill `problem` each time it fails, or a bad text would be accepted;
            // convertWords parses the text again for its value.
            parse(text, problem);
            return problem;
        },
        std::move(name));
}

std::string checkBitrate(const std::string& text) {
    // parseBitrate judges here and converts later in convertWords, so both steps agree on what a
    // bitrate is.
    if (parseBitrate(text)) return "";
    return "\"" + text + "\" is not a bitrate from 8k to 512k (192k, 160000)";
}

// Every option and positional, as the help lists them.
std::vector<Declaration> declarations() {
    // The spectrum settings lie one level down, where a member pointer of Values cannot reach.
    // This wraps the inner pointer in a function for placeOf to call; the auto& return type keeps
    // it a reference to the real field.
    const auto spectrum = [](auto field) {
        return value([field](Values & values) -> auto& { return values.spectrum.*field; });
    };
    // The order matters beyond the help: CLI11 fills positionals as they were declared, so PLUGIN
    // must stand before AUDIO to receive the first bare word.
    return {
        // Required unless --list-sources, which needs none: checked after parsing.
        {.name = "PLUGIN",
         .help = "The plug-in: a name (orlavo, zephrin) or a path (vis_*.so)",
         .add = value(&Values::plugin)},
        {.name = "AUDIO",
         .help = "Sound in any format FFmpeg reads (WAV, FLAC, MP3, Ogg, Opus, M4A, WMA, the "
                 "sound of a video), also a FIFO; - reads standard input; 4 to 768 kHz. "
                 "Several: played in turn, as one sound",
         .add = value(&Values::audio)},
        {.name = "--list",
         .help = "Print the plug-in's header and its modules, \"INDEX: NAME\"; without PLUGIN, "
                 "those of every plug-in found",
         .add = flag(&Options::list)},
        {.name = "--list-sources",
         .help = "Print the sound server's capture sources, one a line; * marks the monitor of "
                 "the default output, which --capture takes by default",
         .add = flag(&Options::listSources)},
        {.name = "--capture",
         .help = "Show what the system plays, captured live from SOURCE (default: the monitor of "
                 "the default output)",
         .add = value(&Values::captureText),
         .valueText = "[SOURCE]",
         .optionalValue = true},
        {.name = "--config",
         .help = "Open the module's configuration (about) box and exit",
         .add = flag(&Options::config)},
        {.name = "--module",
         .help = "Which module to run: 0, 1, ...",
         .add = value(&Values::module),
         .valueText = "N",
         .check = wholeNumberFrom(0),
         .showDefault = true},
        {.name = "--spectrum",
         .help = "Replay raw spectra: frames of 1152 bytes, 576 of channel 0 then 576 of "
                 "channel 1; - is stdin; a pipe is read as it comes and may be endless",
         .add = value(&Values::spectrumFile),
         .valueText = "FILE|-"},
        {.name = "--spectrum-out",
         .help = "Also keep the spectra handed to the plug-in in FILE, for --spectrum (written "
                 "when the run ends, also when stopped)",
         .add = value(&Values::spectrumOut),
         .valueText = "FILE"},
        {.name = "--frames",
         .help = std::string("How many frames, at most ") + maxFramesText +
                 " (default: the whole sound, file or pipe)",
         .add = value(&Values::frames),
         .valueText = "N",
         .check = CLI::Validator(checkFrameCount, "1 to " + std::string(maxFramesText))},
        {.name = "--start",
         .help = "Begin this many seconds into the sound (all the songs as one) or spectrum file",
         .add = value(&Values::startSeconds),
         .valueText = "SECONDS",
         .check = secondsCheck("--start", false)},
        {.name = "--duration",
         .help = "Play this many seconds (default: to the end)",
         .add = value(&Values::durationSeconds),
         .valueText = "SECONDS",
         .check = secondsCheck("--duration", true)},
        {.name = "--fps",
         .help = "Frames per second, 0.01 to 1000: 40, 29.97 or 30000/1001",
         .add = value(&Values::fpsText),
         .valueText = "RATE",
         .showDefault = true},
        {.name = "--out",
         .help = "Export to FILE (see Outputs below)",
         .add = value(&Values::out),
         .valueText = "FILE|FOLDER|-"},
        {.name = "--window",
         .help = "Live view with sound, keys handed to the plug-in",
         .add = flag(&Options::window)},
        {.name = "--zoom",
         .help = "N times the plug-in's size, 1 to 16, for the live view and exports (the live "
                 "view's default 2, an export's the plug-in's own size)",
         .add = value(&Values::zoom),
         .valueText = "N",
         .check = numberIn(1, 16, true)},
        {.name = "--size",
         .help = "The export's size, or the live view's at the start, 1x1 to 7680x4320: a "
                 "resizable plug-in window (zephrin) is drawn at that size, a fixed one (orlavo) "
                 "scaled by --scale",
         .add = value(&Values::sizeText),
         .valueText = "WxH",
         .check = parsedBy(parseSize, "WxH")},
        {.name = "--scale",
         .help = "How a fixed-size window is brought to --size or --zoom: crisp (each pixel a "
                 "whole square block, the largest that fits, centred on black) or smooth "
                 "(filtered, filling the size with the picture's aspect kept, black bars)",
         .add = value(&Values::scaleText),
         .valueText = "crisp|smooth",
         .check = oneOf("crisp", "smooth"),
         .showDefault = true},
        {.name = "--av-offset",
         .help = "Live view: show the picture MS milliseconds later than the sound (earlier "
                 "when negative), -5000 to 5000, for speakers whose delay the sound server does "
                 "not know (Bluetooth)",
         .add = value(&Values::avOffsetMs),
         .valueText = "MS",
         .check = CLI::Validator(checkAvOffset, "MS"),
         .showDefault = true},
        {.name = "--low",
         .help = "Centre of spectrum value 0, 1 to 20000 Hz",
         .add = spectrum(&SpectrumSettings::lowHz),
         .valueText = "HZ",
         .check = numberIn(1.0, 20000.0, false),
         .showDefault = true},
        {.name = "--high",
         .help = "Centre of spectrum value 287, 1 to 200000 Hz",
         .add = spectrum(&SpectrumSettings::highHz),
         .valueText = "HZ",
         .check = numberIn(1.0, 200000.0, false),
         .showDefault = true},
        {.name = "--levels",
         .help = "How dB become 0-255: auto or fixed",
         .add = value(&Values::levelsText),
         .valueText = "auto|fixed",
         .check = oneOf("auto", "fixed"),
         .showDefault = true},
        {.name = "--floor",
         .help = "Fixed levels: the dB that give 0, -300 to 100",
         .add = spectrum(&SpectrumSettings::floorDb),
         .valueText = "DB",
         .check = numberIn(-300.0, 100.0, false),
         .showDefault = true},
        {.name = "--ceiling",
         .help = "Fixed levels: the dB that give 255, -300 to 100",
         .add = spectrum(&SpectrumSettings::ceilingDb),
         .valueText = "DB",
         .check = numberIn(-300.0, 100.0, false),
         .showDefault = true},
        {.name = "--seed",
         .help = "The clock the plug-in reads in init, 0 to 4294967295: the same seed draws the "
                 "same flyers (default: the real clock)",
         .add = value(&Values::seedText),
         .valueText = "N",
         .check = parsedBy(parseSeed, "0 to 4294967295")},
        {.name = "--verbose",
         .help = "Also say the seed the plug-in read",
         .add = flag(&Options::verbose)},
        {.name = "--single-thread",
         .help = "Decode, analyse and write on the plug-in's thread too (slower; the same frames)",
         .add = flag(&Options::singleThread)},
        {.name = "--video-codec",
         .help = "Video exports: the video codec (h264, h265, vp9, av1; see Outputs)",
         .add = value(&Values::videoCodec),
         .valueText = "CODEC"},
        {.name = "--crf",
         .help = "Video exports: the quality, lower is better (see Outputs)",
         .add = value(&Values::crf),
         .valueText = "N",
         .check = wholeNumberFrom(0)},
        {.name = "--preset",
         .help = "Video exports: the encoder's speed against size (see Outputs)",
         .add = value(&Values::preset),
         .valueText = "NAME"},
        {.name = "--audio-codec",
         .help = "Video exports: the sound's codec (aac, opus)",
         .add = value(&Values::audioCodec),
         .valueText = "CODEC"},
        {.name = "--audio-bitrate",
         .help = "Video exports: the sound's bits a second, 8k to 512k",
         .add = value(&Values::audioBitrate),
         .valueText = "RATE",
         .check = CLI::Validator(checkBitrate, "RATE")},
    };
}

void declare(CLI::App& app, Values& values, const Declaration& declaration) {
    CLI::Option* option = declaration.add(app, values, declaration.name, declaration.help);
    // Accepting zero or one value lets --capture stand alone. captureText then stays empty, which
    // the later steps read as the default source.
    if (declaration.optionalValue) option->expected(0, 1);
    if (!declaration.valueText.empty()) option->option_text(declaration.valueText);
    if (declaration.check) option->check(*declaration.check);
    // This writes down the field's present value as the help's default, so it must happen before
    // parsing, while `values` still holds its starting state.
    if (declaration.showDefault) option->capture_default_str();
}

// Which options the command line named, and how many arguments it had.
struct Given {
    // Held by reference: a Given is usable only as long as the app it was made from, and its
    // answers mean something only after parsing.
    const CLI::App& app;
    std::size_t argumentCount;
    // This tells an option typed with its default value from one left out, which the value alone
    // cannot show. Names must be spelled as in declarations(), because CLI11 throws for a name it
    // does not know.
    bool operator()(const std::string& name) const { return app.count(name) > 0; }
};

// The words turned into what they mean; each was checked on its own while parsing, but for
// --fps, whose rate is read here.
void convertWords(Values& v, const Given& given) {
    const auto fps = parseFrameRate(v.fpsText);
    if (!fps)
        throw CLI::ValidationError("--fps", "\"" + v.fpsText +
                                                "\" is not a rate from 0.01 to 1000 (40, "
                                                "29.97, 30000/1001)");
    v.fps = *fps;
    // The optional is set only when the option was typed, also with empty text, so later code can
    // tell "default source" from "no capture".
    if (given("--capture")) v.capture = v.captureText;
    // Only here to satisfy the parsers' signature: size and seed passed the same parsers as
    // validators, so no error is expected and the text is not read.
    std::string problem;
    if (given("--size")) v.size = parseSize(v.sizeText, problem);
    v.zoomGiven = given("--zoom");
    v.scale = v.scaleText == "smooth" ? ScaleMode::smooth : ScaleMode::crisp;
    if (!v.seedText.empty()) v.seed = parseSeed(v.seedText, problem);
    // Typing either limit selects fixed levels although levelsText still says "auto": "--floor
    // -60" alone is enough. An "auto" the user typed beside a limit is a contradiction, and one of
    // the rules below reports it.
    const bool floorOrCeiling = given("--floor") || given("--ceiling");
    v.spectrum.levels =
        v.levelsText == "fixed" || floorOrCeiling ? LevelMode::fixed : LevelMode::automatic;
    if (given("--video-codec")) v.encoding.videoCodec = v.videoCodec;
    if (given("--crf")) v.encoding.crf = v.crf;
    if (given("--preset")) v.encoding.preset = v.preset;
    if (given("--audio-codec")) v.encoding.audioCodec = v.audioCodec;
    if (given("--audio-bitrate")) v.encoding.audioBitrate = parseBitrate(v.audioBitrate);
}

using Rule = void (*)(const Values& v, const Given& given);

// The rules between options, in the order their errors are said: the first broken one ends the
// parse.
const Rule crossOptionRules[] = {
    [](const Values& v, const Given& given) { checkCaptureAndListing(v, given.argumentCount); },
    [](const Values&, const Given& given) {
        // Rules throw, so the first one broken hides those after it. When adding one, place it
        // after those whose message would help the user more.
        if (given("--size") && given("--zoom"))
            throw CLI::ValidationError("--size", "cannot be combined with --zoom: give one "
                                                 "of them");
    },
    [](const Values& v, const Given& given) {
        // This concerns exports alone: with --window, `out` is empty and --scale may stand by
        // itself. It reads size and zoomGiven, which convertWords has to have set.
        if (given("--scale") && !v.out.empty() && !v.size && !v.zoomGiven)
            throw CLI::ValidationError("--scale", "an export keeps the plug-in's own size unless "
                                                  "--size or --zoom asks for another; give one");
    },
    [](const Values& v, const Given&) {
        // The test runs on the final values, so a single option can also fail against the other's
        // default. Equal frequencies are refused too, since they leave no range to space the bands
        // over.
        if (v.spectrum.highHz <= v.spectrum.lowHz)
            throw CLI::ValidationError("--high", "must be above --low");
    },
    [](const Values& v, const Given& given) {
        // The default "auto" gives way silently to --floor and --ceiling; only an "auto" that was
        // typed counts as a conflict, hence the question whether --levels was given.
        if (given("--levels") && v.levelsText == "auto" && (given("--floor") || given("--ceiling")))
            throw CLI::ValidationError("--levels auto",
                                       "cannot be combined with --floor or --ceiling, which "
                                       "set fixed levels");
    },
    [](const Values& v, const Given&) {
        if (v.spectrum.ceilingDb <= v.spectrum.floorDb)
            throw CLI::ValidationError("--ceiling", "must be above --floor");
    },
    [](const Values& v, const Given&) {
        // Both set the length of the run, and with two answers neither could be preferred.
        if (v.frames && v.durationSeconds)
            throw CLI::ValidationError("--duration", "cannot be combined with --frames");
    },
    [](const Values& v, const Given&) {
        // Standard input can be read through only once, so at most one "-" is allowed among the
        // songs and the spectrum file together. "--spectrum -" beside ordinary audio files is
        // fine.
        const auto readsStdin = std::count(v.audio.begin(), v.audio.end(), "-");
        if (readsStdin > 1) throw CLI::ValidationError("AUDIO -", "can be given only once");
        if (readsStdin > 0 && v.spectrumFile == "-")
            throw CLI::ValidationError("AUDIO -", "and --spectrum - cannot both read standard "
                                                  "input: give one of them a file");
    },
    [](const Values& v, const Given&) {
        // This goes before the file comparison: "-" for both outputs would otherwise be compared
        // as if it were a file name and get a misleading message.
        if (v.spectrumOut == "-")
            throw CLI::ValidationError("--spectrum-out", "needs a file name, not standard output");
        // sameFile is false when either path is empty, so this stays quiet unless both outputs
        // were asked for.
        if (sameFile(v.spectrumOut, v.out))
            throw CLI::ValidationError("--spectrum-out", "names the same file as --out");
    },
    [](const Values& v, const Given&) {
        if (v.window && !v.out.empty())
            throw CLI::ValidationError("--window", "cannot be combined with --out");
    },
    [](const Values& v, const Given& given) { checkAvOffsetUse(v, given("--av-offset")); },
    [](const Values& v, const Given&) {
        if (v.encoding.any() && v.out.empty())
            throw CLI::ValidationError("--video-codec, --crf, --preset, --audio-codec and "
                                       "--audio-bitrate are for video exports: add --out "
                                       "FILE.mp4 (or .mov, .mkv, .webm, .gif)");
    },
    [](const Values& v, const Given&) {
        // The plug-in may be left out with --list, which then covers every plug-in found. --list
        // beside --capture has already been refused by the first rule.
        if (v.list && (v.config || v.window || !v.out.empty()))
            throw CLI::ValidationError("--list", "takes only the plug-in");
        if (v.plugin.empty() && !v.list && !v.listSources) throw CLI::RequiredError("PLUGIN");
    },
};

// The plug-in named by a name or a path, found; audio or a DLL named in its place is said
// first.
void findNamedPlugin(Values& v) {
    // After the rules, the name can be empty only for --list or --list-sources, and then there is
    // nothing to look for.
    if (v.plugin.empty()) return;
    // This comes before the search so that a song or DLL typed first gets advice instead of a mere
    // "not found". A bare name such as orlavo normally names no file here and passes straight on
    // to findPlugin.
    checkPluginArgument(v.plugin, v.audio);
    v.plugin = findPlugin(v.plugin, pluginFolders());
}

// The app with its help's text and layout, and every option declared into `values`.
void declareCommandLine(CLI::App& app, Values& values) {
    app.footer(std::string(helpFooter) + outputsHelp() + helpAfterOutputs);
    app.set_version_flag("--version", std::string("vishost ") + VISHOST_VERSION);
    app.formatter(std::make_shared<PlainFormatter>());
    // The width belongs to the formatter now installed, so it has to be set after PlainFormatter
    // has taken its place; set earlier, it would go to the formatter being replaced.
    app.get_formatter()->column_width(26);
    // Extra arguments are said in our words below, after parsing.
    app.allow_extras();
    // The table lives only for this loop. CLI11 keeps its own copies of names, texts and checks,
    // but writes into `values`, which must outlive the parsing.
    for (const Declaration& declaration : declarations()) declare(app, values, declaration);
}

} // namespace

// Nothing is printed here: help and version come back in `text`, problems in `errorText` with
// exitBadInput, each with `exit` set. The caller must look at `exit` first, because after an error
// `options` may be only partly filled.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    Values values;
    CLI::App app{"vishost: plays a visualisation plug-in over audio, live or into a file",
                 "vishost"};
    declareCommandLine(app, values);
    // CLI11's parse for a vector takes its arguments from the back, so they are handed over in
    // reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The handlers' order counts: CLI11 derives its help and version signals from ParseError, so
    // they must be caught before it, or --help would end as a bad command line.
    try {
        app.parse(reversed);
        // Words without a place are reported before the conversions and rules run, so a mistyped
        // option is named itself and not hidden behind a complaint about what it left unset.
        if (const std::vector<std::string> extras = app.remaining(); !extras.empty())
            throw CLI::ExtrasError(extraArgumentText(extras.front()), CLI::ExitCodes::ExtrasError);
        const Given given{app, args.size()};
        // Conversion comes first because the rules read its results, such as the size, the zoom
        // flag and the spectrum range. The plug-in folders are searched last, only for a command
        // line whose options agree.
        convertWords(values, given);
        for (Rule rule : crossOptionRules) rule(values, given);
        findNamedPlugin(values);
    } catch (const CLI::CallForHelp&) {
        result.exit = true;
        result.text = app.help();
    } catch (const CLI::CallForVersion&) {
        result.exit = true;
        result.text = app.version() + "\n";
    } catch (const InputError& error) {
        result.exit = true;
        result.exitCode = exitBadInput;
        // These messages come from the search for the plug-in and already say what to do, so the
        // hint at --help is left to the parser's errors below.
        result.errorText = "vishost: " + std::string(error.what()) + "\n";
    } catch (const CLI::ParseError& error) {
        result.exit = true;
        result.exitCode = exitBadInput;
        result.errorText =
            "vishost: " + plainWords(error) + "\nRun with --help for more information.\n";
    }
    // Only the Options part of Values is copied; the texts that served the conversion end with
    // this function. The copy is made on each path, also after an error.
    result.options = values;
    return result;
}

} // namespace vishost
