#include "session.h"

#include <windows.h>

#include <vislayer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "analysis/frame_feed.h"
#include "analysis/spectrum_recorder.h"
#include "analysis/spectrum_source.h"
#include "cli/argument_checks.h"
#include "cli/options.h"
#include "cli/output_guard.h"
#include "descriptor_room.h"
#include "errors.h"
#include "live/display_probe.h"
#include "live/live_view.h"
#include "live/message_box.h"
#include "readable_units.h"
#include "render/frame_driver.h"
#include "render/player_window.h"
#include "render/plugin_listing.h"
#include "render/plugin_loader.h"
#include "render/plugin_renderer.h"
#include "sinks/frame_scaler.h"
#include "sinks/sink_factory.h"
#include "sinks/sink_writer.h"
#include "sources/audio_decoder.h"
#include "sources/avio_input.h"
#include "sources/capture_source.h"
#include "sources/demo_piece.h"
#include "sources/playlist.h"
#include "sources/sound_excerpt.h"
#include "stop_signal.h"
#include "vis_contract.h"

namespace vishost {

// Every rate the decoder plays keeps the frame arithmetic inside its bounds.
static_assert(maxPlayableRate <= maxSampleRate);

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// What an export wrote: "wrote FILE: N frames, 0:05.0 at 40 fps, 1.2 MB, seed 7".
std::string exportSummary(const OutputTarget& target, std::int64_t frames, FrameRate fps,
                          std::optional<std::int64_t> seed) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::uintmax_t bytes = 0;
    if (target.path != "-" && fs::is_directory(target.path, error)) {
        for (const auto& entry : fs::directory_iterator(target.path, error))
            if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    } else if (target.path != "-") {
        bytes = fs::file_size(target.path, error);
        if (error) bytes = 0;
    }
    const std::string count = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    const std::string length = clockText(frames / fps.value());
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g fps", fps.value());
    // The seed lets the user repeat the export: --seed gives the same clock again.
    const std::string seedText = seed ? ", seed " + std::to_string(*seed) : "";
    if (target.path == "-")
        return "wrote " + count + " (" + length + " at " + rate + ") to standard output" + seedText;
    return "wrote " + target.path + ": " + count + ", " + length + " at " + rate + ", " +
           sizeText(bytes) + seedText;
}

// Whether a stopped export left anything under its name.
bool exportKept(const OutputTarget& target, std::int64_t frames) {
    std::error_code error;
    return frames > 0 && (target.path == "-" || std::filesystem::exists(target.path, error));
}

// The closing line of a stopped export: how long it ran and what it kept.
void reportStop(const OutputTarget& target, std::int64_t frames, FrameRate fps,
                std::optional<std::int64_t> seed, SteadyTime began) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string kept = exportKept(target, frames) ? exportSummary(target, frames, fps, seed)
                                                        : std::string("nothing was written");
    std::fprintf(stderr, "vishost: stopped after %.1f s: %s\n", seconds, kept.c_str());
}

// The closing line of a run whose sound went away mid-run (a capture's server died, froze or
// unloaded the source): why, and what the run kept, finished as after a stop.
void reportLostSound(const std::string& why, const std::optional<OutputTarget>& target,
                     std::int64_t frames, FrameRate fps, std::optional<std::int64_t> seed) {
    std::string kept = "the run ended after " + std::to_string(frames) + " frames";
    if (target)
        kept = exportKept(*target, frames) ? "what was captured before it is kept: " +
                                                 exportSummary(*target, frames, fps, seed)
                                           : std::string("nothing was written");
    std::fprintf(stderr, "vishost: %s; %s\n", why.c_str(), kept.c_str());
}

// The plug-in's boxes on the desktop; on standard error when there is none, or once a stop is
// pending, so that no text is lost and no box holds up the stop.
int presentMessageBox(HWND, const char* text, const char* caption, UINT) {
    if (stopRequested() || showMessageBox(caption, text) != BoxOutcome::answered)
        std::fprintf(stderr, "%s: %s\n", caption, text);
    return IDOK;
}

// --list-sources: the sound server's capture sources, one a line.
int listSources() {
    for (const SoundSourceInfo& source : listSoundSources())
        std::printf("%s\n", soundSourceLine(source).c_str());
    return exitOk;
}

struct Inputs {
    std::unique_ptr<SpectrumReader> replay;
    std::unique_ptr<SoundSource> sound;    // read once, in order (exports, captures)
    std::unique_ptr<StreamedSound> played; // played live, with steps back and forth
    std::int64_t frames = 0;               // at most; a stream may end the run sooner
    std::int64_t plannedFrames = 0;        // what the run is expected to have; 0 when unknown
    bool endsWithSound = false;            // the run ends where the sound ends
    std::int64_t firstReplayFrame = 0;     // --start in the spectrum file's frames
    bool replayEndsRun = false;
    std::int64_t sampleRate = 44100;
    bool live = false; // the sound comes as it plays (a capture shown live)
};

// A run's frame count taken from an input, checked against the most a run may have.
std::int64_t runLength(std::int64_t frames, const std::string& source) {
    if (frames > maxFrames)
        throw InputError(source + ": " + std::to_string(frames) + " frames is more than the " +
                         maxFramesText + " a run may have; choose a part with --frames");
    return frames;
}

// The sound the run streams, cut to --start/--duration, and its length where it is known
// beforehand (0 when not).
std::pair<std::unique_ptr<SoundSource>, std::int64_t> openSound(const Options& options) {
    std::unique_ptr<SoundSource> source;
    std::int64_t length = 0;
    if (options.audio.empty()) {
        source = std::make_unique<DemoPiece>();
        length = DemoPiece::length();
    } else {
        auto songs = std::make_unique<Playlist>(options.audio);
        length = songs->lengthHint();
        source = std::move(songs);
    }
    if (options.startSeconds == 0 && !options.durationSeconds) return {std::move(source), length};
    auto excerpt = std::make_unique<SoundExcerpt>(std::move(source), options.startSeconds,
                                                  options.durationSeconds);
    if (length > 0) length = excerpt->lengthFrom(length);
    return {std::move(excerpt), length};
}

// The frames --duration asks for, at least one.
std::int64_t durationFrames(const Options& options) {
    return std::max<std::int64_t>(1, std::llround(*options.durationSeconds * options.fps.value()));
}

// A capture never ends: the run lasts --frames or --duration, or until a stop.
void openCapture(const Options& options, Inputs& inputs) {
    inputs.sound = std::make_unique<CaptureSource>(*options.capture);
    inputs.sampleRate = inputs.sound->sampleRate();
    inputs.live = options.window;
    inputs.frames = maxFrames;
    if (options.frames)
        inputs.frames = *options.frames;
    else if (options.durationSeconds)
        inputs.frames = durationFrames(options);
    if (options.frames || options.durationSeconds) inputs.plannedFrames = inputs.frames;
}

// Opens the sound the run plays: live, with steps back and forth, or streamed once. Returns its
// length in samples where that is known beforehand (0 when not, and when there is no sound);
// nullopt on a stop while it opened.
std::optional<std::int64_t> openRunSound(const Options& options, Inputs& inputs) {
    std::int64_t soundLength = 0;
    if (options.window) {
        // The live view steps back and forth: a file is opened again for a step back past what
        // it holds.
        if (!options.audio.empty() || !inputs.replay) {
            const bool reopenable =
                std::all_of(options.audio.begin(), options.audio.end(), canOpenAgain);
            inputs.played = std::make_unique<StreamedSound>(
                // The first opening, here, tells the length; later ones (on the decoder's
                // thread) only open the sound again.
                [&options, length = &soundLength]() mutable {
                    auto [source, stated] = openSound(options);
                    if (length) *length = stated;
                    length = nullptr;
                    return std::move(source);
                },
                reopenable);
            if (stopRequested()) return std::nullopt;
            inputs.sampleRate = inputs.played->sampleRate();
        }
    } else if (!options.audio.empty() || !inputs.replay) {
        std::tie(inputs.sound, soundLength) = openSound(options);
        if (stopRequested()) return std::nullopt;
        inputs.sampleRate = inputs.sound->sampleRate();
    }
    return soundLength;
}

// --start in the spectrum file's frames at --fps, which the file must reach.
std::int64_t firstReplayFrame(const Options& options, SpectrumReader& replay) {
    const auto first =
        static_cast<std::int64_t>(std::floor(options.startSeconds * options.fps.value()));
    const auto count = replay.frameCount();
    if (count && first >= *count)
        throw InputError("--start " + std::to_string(std::lround(options.startSeconds)) + ": " +
                         replay.name() + " holds only " + std::to_string(*count) + " frames (" +
                         clockText(*count / options.fps.value()) + ")");
    return first;
}

// How many frames the run has at most, and is expected to have: --frames, else as many as the
// sound or the spectrum file holds; --duration cuts a replay.
void planFrames(const Options& options, Inputs& inputs, std::int64_t soundLength) {
    const bool withSound = inputs.played || inputs.sound;
    const auto soundFrames = [&] {
        const std::string soundName = options.audio.empty()       ? "the demo piece"
                                      : options.audio.size() == 1 ? audioName(options.audio.front())
                                                                  : "the songs";
        return soundLength > 0
                   ? runLength(frameCountFor(soundLength, inputs.sampleRate, options.fps),
                               soundName)
                   : 0;
    };
    if (options.frames) {
        inputs.frames = inputs.plannedFrames = *options.frames;
    } else if (!inputs.replay) {
        inputs.plannedFrames = soundFrames();
        inputs.frames = maxFrames; // the sound's end ends the run
        inputs.endsWithSound = true;
    } else if (const auto count = inputs.replay->frameCount()) {
        inputs.frames = inputs.plannedFrames =
            runLength(*count - inputs.firstReplayFrame, inputs.replay->name());
    } else { // a stream: it ends the run when it ends, at the sound's end at the latest
        inputs.frames = maxFrames;
        inputs.endsWithSound = withSound;
    }
    if (inputs.replay && options.durationSeconds) {
        const std::int64_t frames = durationFrames(options);
        inputs.frames = std::min(inputs.frames, frames);
        if (inputs.plannedFrames > 0) inputs.plannedFrames = std::min(inputs.plannedFrames, frames);
    }
}

// Reads what the run shows and plays. A stop while a stream's first frame is awaited returns
// early; the caller checks stopRequested().
Inputs loadInputs(const Options& options) {
    Inputs inputs;
    if (!options.spectrumFile.empty()) {
        inputs.replay = std::make_unique<SpectrumReader>(options.spectrumFile, stopDescriptor());
        if (inputs.replay->stopped()) return inputs;
    }
    if (options.capture) {
        openCapture(options, inputs);
        return inputs;
    }
    const std::optional<std::int64_t> soundLength = openRunSound(options, inputs);
    if (!soundLength) return inputs;
    if (inputs.replay) {
        inputs.firstReplayFrame = firstReplayFrame(options, *inputs.replay);
        inputs.replayEndsRun = !options.frames;
    }
    planFrames(options, inputs, *soundLength);
    return inputs;
}

// Where the frames go: the live view, an export's sink (written on a thread of its own unless
// --single-thread), or nowhere.
struct Outputs {
    std::unique_ptr<LiveView> live;
    std::unique_ptr<FrameSink> sink;
    ScalingSink* scaling = nullptr; // in the sink, when the export has a size of its own
};

// The size an export was asked for, given the plug-in's own: --size, or --zoom times it; none
// when neither was given (the plug-in's size).
std::optional<FrameSize> exportSize(const Options& options, FrameSize native) {
    if (options.size) return options.size;
    if (options.zoomGiven)
        return FrameSize{native.width * options.zoom, native.height * options.zoom};
    return std::nullopt;
}

Outputs openOutputs(const Options& options, const Inputs& inputs,
                    const std::optional<OutputTarget>& target, VisModule& module,
                    PluginRenderer*& renderer) {
    Outputs outputs;
    if (options.window) {
        LiveSettings settings;
        settings.sound = inputs.played.get(); // a capture is not played
        settings.frames = inputs.frames;
        settings.fps = options.fps;
        settings.latencyMs = module.latencyMs;
        settings.avOffsetMs = options.avOffsetMs;
        settings.clockElsewhere = inputs.live;
        settings.zoom = options.zoom;
        settings.scale = options.scale;
        settings.title = std::string("vishost: ") + (module.description ? module.description : "");
        LiveHooks hooks;
        const auto pluginWindow = [&renderer] { return renderer ? renderer->window() : nullptr; };
        hooks.key = [pluginWindow](bool down, unsigned key) {
            if (IsWindow(pluginWindow())) vislayer::deliverKey(pluginWindow(), down, key);
        };
        hooks.close = [pluginWindow] {
            if (IsWindow(pluginWindow())) vislayer::deliverClose(pluginWindow());
        };
        hooks.pump = [&renderer] { return !renderer || renderer->pump(); };
        hooks.resize = [&renderer](FrameSize size) {
            if (renderer) renderer->resizeClient(size);
        };
        outputs.live = std::make_unique<LiveView>(settings, hooks, stopFlag());
    } else if (target) {
        SinkInputs sinkInputs;
        sinkInputs.fps = options.fps;
        sinkInputs.encoding = chooseEncoding(*target->format, options.encoding, target->path);
        sinkInputs.plannedFrames = inputs.plannedFrames;
        if (inputs.sound) sinkInputs.soundRate = static_cast<int>(inputs.sampleRate);
        outputs.sink = makeSink(*target, sinkInputs);
        if (options.size || options.zoomGiven) {
            auto scaling = std::make_unique<ScalingSink>(std::move(outputs.sink), options.scale);
            outputs.scaling = scaling.get();
            outputs.sink = std::move(scaling);
        }
        if (!options.singleThread)
            outputs.sink = std::make_unique<SinkWriter>(std::move(outputs.sink));
    } else {
        outputs.sink = std::make_unique<NullSink>();
        std::fprintf(stderr, "vishost: no --out or --window: the frames are rendered and nothing "
                             "is written; add --out FILE.mp4 (or .gif, .png, a folder) or --window "
                             "to see them\n");
    }
    return outputs;
}

// Frames as the feed makes them, while the live view hands over what the user does.
class LiveFollower final : public FramePacer {
  public:
    LiveFollower(FrameFeed& feed, LiveView& live) : feed(feed), live(live) {}
    std::optional<FrameTick> next() override {
        // Whatever the capture does (a frozen server sends nothing for seconds), keys and the
        // close button reach the run within a slice.
        do {
            if (!live.handleEvents()) return std::nullopt;
        } while (!feed.waitForFrame(inputSlice));
        return feed.next();
    }
    static constexpr std::chrono::milliseconds inputSlice{20};

  private:
    FrameFeed& feed;
    LiveView& live;
};

// The live view's frames of a replayed stream: a frame whose spectrum has not come yet (a FIFO
// whose writer went quiet) is waited for in slices, the user's keys and close handed over
// between, so that the renderer never waits in the read.
class LiveReplayPacer final : public FramePacer {
  public:
    LiveReplayPacer(LiveView& live, SpectrumReader& replay, std::int64_t firstFrame)
        : live(live), replay(replay), firstFrame(firstFrame) {}
    std::optional<FrameTick> next() override {
        const std::optional<FrameTick> tick = live.next();
        if (!tick) return tick;
        while (!replay.frameReady(firstFrame + tick->index, LiveFollower::inputSlice))
            if (!live.handleEvents()) return std::nullopt;
        return tick;
    }

  private:
    LiveView& live;
    SpectrumReader& replay;
    std::int64_t firstFrame;
};

// The live view's frames of its played sound: each frame the clock makes due is analysed on
// the feed's worker, the user's keys and close handed over while it is awaited.
class LiveAnalysisPacer final : public FramePacer {
  public:
    LiveAnalysisPacer(LiveView& live, FrameFeed& feed) : live(live), feed(feed) {}
    std::optional<FrameTick> next() override {
        const std::optional<FrameTick> tick = live.next();
        if (!tick) return tick;
        feed.request(*tick);
        while (!feed.waitForFrame(LiveFollower::inputSlice))
            if (!live.handleEvents()) return std::nullopt;
        return feed.next();
    }

  private:
    LiveView& live;
    FrameFeed& feed;
};

// What the run reads and must not write over, as the command line names it: the sound, the
// spectra and the plug-in (the code it loads is known once it is loaded).
std::vector<RunInput> namedInputs(const Options& options) {
    std::vector<RunInput> inputs;
    for (const std::string& song : options.audio) inputs.push_back({"the audio", song});
    if (!options.spectrumFile.empty())
        inputs.push_back({"the spectrum file", options.spectrumFile});
    inputs.push_back({"the plug-in", options.plugin});
    return inputs;
}

std::vector<RunOutput> runOutputs(const Options& options,
                                  const std::optional<OutputTarget>& target) {
    std::vector<RunOutput> outputs;
    if (target) outputs.push_back({"--out", target->path, target->kind() == OutputKind::pngFolder});
    if (!options.spectrumOut.empty()) outputs.push_back({"--spectrum-out", options.spectrumOut});
    return outputs;
}

// Takes the message box presenter away again as the run unwinds.
struct ResetPresenter {
    ~ResetPresenter() { vislayer::setMessageBoxPresenter(nullptr); }
};

// Takes the live view's controls from the player's window again as the run unwinds.
struct ReleaseControls {
    PlayerWindow& player;
    ~ReleaseControls() { player.setControls(nullptr); }
};

// --config: the module's configuration box, and nothing else.
int showConfig(const Options& options) {
    PluginLibrary library(options.plugin);
    VisModule& module = library.module(options.module, ModuleUse::config);
    PlayerWindow player;
    module.parentWindow = player.handle();
    module.instance = library.instance();
    vislayer::setMessageBoxPresenter(presentMessageBox);
    module.config(&module);
    vislayer::setMessageBoxPresenter(nullptr);
    return stopRequested() ? stoppedExitCode() : exitOk;
}

// Names the output, reads the inputs and checks the output against them. False on a stop
// while an input opened; an export's closing line has said so then.
bool openInputs(const Options& options, SteadyTime began, Inputs& inputs,
                std::optional<OutputTarget>& target) {
    if (!options.out.empty()) target = classifyOutput(options.out);
    if (target) chooseEncoding(*target->format, options.encoding, target->path);
    refuseOutputsOverInputs(runOutputs(options, target), namedInputs(options));
    inputs = loadInputs(options);
    if (stopRequested()) {
        if (!options.out.empty())
            reportStop(OutputTarget{&formatOf(OutputKind::raw), options.out}, 0, options.fps, {},
                       began);
        return false;
    }
    if (target) {
        checkOutputWritable(*target);
        checkOutputLength(*target, inputs.plannedFrames, options.fps);
    }
    return true;
}

// The stage before the renderer, for every run but a live replay (which reads its spectra on
// the renderer's thread); it starts first, so decoding runs while the plug-in starts. The live
// view's played sound is analysed there too, at the frames its clock asks for.
std::unique_ptr<FrameFeed> openFeed(const Options& options, const Inputs& inputs, bool liveView) {
    const bool liveAnalysis = liveView && inputs.played && !inputs.replay;
    if (liveView && !inputs.live && !liveAnalysis) return nullptr;
    FeedInputs feedInputs;
    feedInputs.sound = inputs.sound.get();
    if (liveAnalysis) feedInputs.played = inputs.played.get();
    feedInputs.spectrum = options.spectrum;
    feedInputs.replay = inputs.replay.get();
    feedInputs.replayEndsRun = inputs.replayEndsRun;
    feedInputs.firstReplayFrame = inputs.firstReplayFrame;
    FeedPlan plan{inputs.frames, inputs.endsWithSound, options.fps};
    plan.newestOnly = inputs.live;
    return std::make_unique<FrameFeed>(feedInputs, plan, stopFlag(), !options.singleThread);
}

// Brings the plug-in's window and the outputs to the size asked for, once the plug-in runs.
void sizeOutputs(const Options& options, Outputs& outputs, PluginRenderer& renderer) {
    if (outputs.scaling) {
        // A resizable window draws at the size itself; frames of another size are scaled.
        const FrameSize size = *exportSize(options, renderer.clientSize());
        renderer.resizeClient(size);
        outputs.scaling->setOutputSize(size);
    }
    if (outputs.live) {
        // The view opens at --size, or --zoom times the plug-in's size; a resizable window is
        // drawn at that size from the first frame.
        const FrameSize native = renderer.clientSize();
        const FrameSize size =
            options.size ? *options.size
                         : FrameSize{native.width * options.zoom, native.height * options.zoom};
        renderer.resizeClient(size);
        outputs.live->setWindowSize(size);
    }
}

// The seed: what the plug-in read from its clock, or the one given; said with --verbose.
std::optional<std::int64_t> seedRead(const Options& options) {
    std::optional<std::int64_t> seed = vislayer::pluginClockRead();
    if (!seed && options.seed) seed = *options.seed;
    if (options.verbose && seed)
        std::fprintf(stderr, "vishost: seed %lld\n", static_cast<long long>(*seed));
    return seed;
}

// The frame loop, paced as the run's kind asks; returns the frames rendered.
std::int64_t paceFrames(const Options& options, const Inputs& inputs, Outputs& outputs,
                        FrameFeed* feed, PluginRenderer& renderer, SpectrumSource& source,
                        bool withProgress) {
    if (outputs.live && inputs.live) {
        // The capture's clock drives the frames; the window still hands over keys and close.
        LiveFollower follower(*feed, *outputs.live);
        return driveFrames(renderer, source, follower, *outputs.live, nullptr);
    }
    if (outputs.live && inputs.replay) {
        LiveReplayPacer pacer(*outputs.live, *inputs.replay, inputs.firstReplayFrame);
        return driveFrames(renderer, source, pacer, *outputs.live, nullptr);
    }
    if (outputs.live) {
        LiveAnalysisPacer pacer(*outputs.live, *feed);
        return driveFrames(renderer, source, pacer, *outputs.live, nullptr);
    }
    ProgressLine progress(inputs.plannedFrames, options.fps.value());
    return driveFrames(renderer, source, *feed, *outputs.sink, withProgress ? &progress : nullptr);
}

// The frame loop; a failure to finish the output after the sound went away says both.
std::int64_t driveRun(const Options& options, const Inputs& inputs, Outputs& outputs,
                      FrameFeed* feed, PluginRenderer& renderer, SpectrumSource& source,
                      bool withProgress) {
    try {
        return paceFrames(options, inputs, outputs, feed, renderer, source, withProgress);
    } catch (const RuntimeFailure& failure) {
        // An output that cannot be finished after the sound went away (nothing was captured).
        if (!feed || !feed->soundLost()) throw;
        throw RuntimeFailure(*feed->soundLost() + "; nothing was kept: " + failure.what());
    }
}

// What a run ended with, for its closing.
struct RunEnd {
    std::int64_t rendered = 0;
    std::optional<std::string> lost = {}; // why the sound went away mid-run
    std::optional<std::int64_t> seed = {};
};

// The run's closing: a display that went away ends it as a failure (what was recorded is
// kept); otherwise the export's line, the report, and the exit code.
int endRun(const Options& options, const std::optional<OutputTarget>& target, LiveView* live,
           const RunEnd& end, SteadyTime began, const PlayerWindow& player, RunReport* report) {
    const auto& [rendered, lost, seed] = end;
    // The plug-in quits as the stack unwinds, on this thread.
    if (live)
        if (const std::string gone = live->displayLost(); !gone.empty()) throw RuntimeFailure(gone);
    if (lost)
        reportLostSound(*lost, target, rendered, options.fps, seed);
    else if (target && stopRequested())
        reportStop(*target, rendered, options.fps, seed, began);
    else if (target)
        std::fprintf(stderr, "vishost: %s\n",
                     exportSummary(*target, rendered, options.fps, seed).c_str());
    if (report) {
        report->frames = rendered;
        report->playerKeys = player.keysReceived();
    }
    if (stopRequested()) return stoppedExitCode();
    return lost ? exitRuntimeFailure : exitOk;
}

int run(const Options& options, RunReport* report) {
    const auto began = std::chrono::steady_clock::now();
    ensureDescriptorRoom();
    if (options.listSources) return listSources();
    vislayer::setPluginClock(options.seed);
    checkPluginArgument(options.plugin, options.audio);
    if (options.list) return listPlugins(options.plugin);
    if (options.config) return showConfig(options);
    if (options.window)
        if (const std::string problem = displayProblem(); !problem.empty())
            throw InputError("--window: " + problem);

    Inputs inputs;
    std::optional<OutputTarget> target;
    if (!openInputs(options, began, inputs, target)) return stoppedExitCode();
    PluginLibrary library(options.plugin);
    refuseOutputsOverInputs(runOutputs(options, target), loadedCode());
    std::optional<SpectrumRecorder> recorder;
    if (!options.spectrumOut.empty()) recorder.emplace(options.spectrumOut);
    VisModule& module = library.module(options.module, ModuleUse::run);
    PlayerWindow player;
    module.parentWindow = player.handle();
    module.instance = library.instance();

    // The plug-in may show boxes until quit returns; the presenter goes before the live view.
    const ResetPresenter resetPresenter;
    PluginRenderer* renderer = nullptr;
    Outputs outputs = openOutputs(options, inputs, target, module, renderer);
    if (stopRequested()) return stoppedExitCode(); // while the live view opened
    if (outputs.live) {
        player.setControls(outputs.live.get());
        vislayer::setMessageBoxPresenter(presentMessageBox);
    }
    const ReleaseControls releaseControls{player};

    const std::unique_ptr<FrameFeed> feed = openFeed(options, inputs, outputs.live != nullptr);
    PluginRenderer moduleRenderer(module, player.handle(), options.plugin, options.module);
    if (!moduleRenderer.started()) {
        if (target) reportStop(*target, 0, options.fps, {}, began);
        return stoppedExitCode();
    }
    renderer = &moduleRenderer;
    sizeOutputs(options, outputs, moduleRenderer);
    const std::optional<std::int64_t> seed = seedRead(options);

    // A live replay reads the spectra on this thread, in slices (LiveReplayPacer).
    std::optional<ReplayedSpectrum> liveReplay;
    SpectrumSource* source = feed.get();
    if (outputs.live && inputs.replay && !inputs.live)
        source = &liveReplay.emplace(*inputs.replay, inputs.replayEndsRun, inputs.firstReplayFrame);
    std::optional<RecordedSpectrum> recorded;
    if (recorder) source = &recorded.emplace(*source, *recorder);

    RunEnd end{.seed = seed};
    end.rendered =
        driveRun(options, inputs, outputs, feed.get(), moduleRenderer, *source, target.has_value());
    if (feed) end.lost = feed->soundLost();
    if (recorder) recorder->commit();
    return endRun(options, target, outputs.live.get(), end, began, player, report);
}

} // namespace

int runVishost(const std::vector<std::string>& args, RunReport* report) {
    resetStop();
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (parsed.exit) {
        std::fputs(parsed.text.c_str(), stdout);
        std::fputs(parsed.errorText.c_str(), stderr);
        return parsed.exitCode;
    }
    try {
        return run(parsed.options, report);
    } catch (const InputError& error) {
        // A stop while an input was still opening (a FIFO with no writer yet) is a stop.
        if (stopRequested()) return stoppedExitCode();
        std::fprintf(stderr, "vishost: %s\n", error.what());
        return exitBadInput;
    } catch (const RuntimeFailure& error) {
        std::fprintf(stderr, "vishost: %s\n", error.what());
        // An output that could not be finished in time after a stop still ends as it asked.
        return stopRequested() ? stoppedExitCode() : exitRuntimeFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vishost: %s\n", error.what());
        return stopRequested() ? stoppedExitCode() : exitRuntimeFailure;
    }
}

} // namespace vishost
