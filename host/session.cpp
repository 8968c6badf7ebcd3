#include "session.h"

#include <windows.h>

#include <vislayer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "argument_checks.h"
#include "demo_piece.h"
#include "display_probe.h"
#include "errors.h"
#include "frame_driver.h"
#include "live_view.h"
#include "message_box.h"
#include "options.h"
#include "player_window.h"
#include "plugin_loader.h"
#include "readable_units.h"
#include "sinks/sink_factory.h"
#include "sources/audio_decoder.h"
#include "sources/capture_source.h"
#include "spectrum_recorder.h"
#include "spectrum_source.h"
#include "stop_signal.h"
#include "vis_contract.h"

namespace vishost {

// Every rate the decoder plays keeps the frame arithmetic inside its bounds.
static_assert(maxPlayableRate <= maxSampleRate);

namespace {

// The running module as the frame driver sees it: spectrum in, the window's pixels out.
class ModuleRenderer final : public FrameRenderer {
  public:
    ModuleRenderer(VisModule& module, HWND pluginWindow)
        : module(module), pluginWindow(pluginWindow) {}

    std::optional<FrameView> renderFrame(const SpectrumFrame& spectrum) override {
        std::memcpy(module.spectrumData, spectrum, sizeof module.spectrumData);
        module.render(&module);
        if (!pump()) return std::nullopt;
        vislayer::PixelView view;
        if (!vislayer::clientPixels(pluginWindow, view)) return std::nullopt;
        return FrameView{view.width, view.height, view.pixels};
    }

    // Dispatches every waiting message; false once the quit message came (the plug-in's
    // window was destroyed) or the window is gone.
    bool pump() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitSeen = true;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        return !quitSeen && IsWindow(pluginWindow);
    }

  private:
    VisModule& module;
    HWND pluginWindow;
    bool quitSeen = false;
};

// The new window owned by the player's window that init opened.
HWND findPluginWindow(const std::vector<HWND>& before, HWND player) {
    for (HWND window : vislayer::windows()) {
        if (std::find(before.begin(), before.end(), window) != before.end()) continue;
        if (GetWindow(window, GW_OWNER) == player) return window;
    }
    for (HWND window : vislayer::windows())
        if (std::find(before.begin(), before.end(), window) == before.end()) return window;
    return nullptr;
}

// The closing line of an export: the file, its frames, its length and its size.
void reportExport(const OutputTarget& target, std::int64_t frames, FrameRate fps,
                  std::optional<std::int64_t> seed) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::uintmax_t bytes = 0;
    std::string name = target.path;
    if (target.path == "-") {
        name = "standard output";
    } else if (fs::is_directory(target.path, error)) {
        for (const auto& entry : fs::directory_iterator(target.path, error))
            if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    } else {
        bytes = fs::file_size(target.path, error);
        if (error) bytes = 0;
    }
    const char* plural = frames == 1 ? "" : "s";
    // The seed lets the user repeat the export: --seed gives the same clock again.
    const std::string seedText = seed ? ", seed " + std::to_string(*seed) : "";
    if (target.path == "-")
        std::fprintf(stderr, "vishost: wrote %lld frame%s (%s at %g fps) to standard output%s\n",
                     static_cast<long long>(frames), plural,
                     clockText(frames / fps.value()).c_str(), fps.value(), seedText.c_str());
    else
        std::fprintf(stderr, "vishost: wrote %s: %lld frame%s, %s at %g fps, %s%s\n", name.c_str(),
                     static_cast<long long>(frames), plural,
                     clockText(frames / fps.value()).c_str(), fps.value(), sizeText(bytes).c_str(),
                     seedText.c_str());
}

// The plug-in's boxes on the desktop; on standard error when there is none, or once a stop is
// pending, so that no text is lost and no box holds up the stop.
int presentMessageBox(HWND, const char* text, const char* caption, UINT) {
    if (stopRequested() || showMessageBox(caption, text) != BoxOutcome::answered)
        std::fprintf(stderr, "%s: %s\n", caption, text);
    return IDOK;
}

int listModules(const Options& options) {
    PluginLibrary library(options.plugin);
    std::printf("%s\n", library.header().description ? library.header().description : "");
    for (std::size_t i = 0; i < library.modules().size(); ++i) {
        const char* name = library.modules()[i]->description;
        std::printf("%zu: %s\n", i, name ? name : "");
    }
    return exitOk;
}

// --list-sources: the sound server's capture sources, one a line.
int listSources() {
    for (const SoundSourceInfo& source : listSoundSources())
        std::printf("%s\n", soundSourceLine(source).c_str());
    return exitOk;
}

struct Inputs {
    std::unique_ptr<SpectrumReader> replay;
    std::optional<StereoAudio> audio;
    std::int64_t frames = 0;           // at most; a stream may end the run sooner
    std::int64_t firstReplayFrame = 0; // --start in the spectrum file's frames
    bool lengthKnown = true;
    std::int64_t sampleRate = 44100;
};

// Keeps the excerpt --start/--duration of the sound; the rest is dropped.
void cutExcerpt(StereoAudio& audio, const Options& options, const std::string& name) {
    if (options.startSeconds == 0 && !options.durationSeconds) return;
    const std::int64_t first =
        static_cast<std::int64_t>(std::llround(options.startSeconds * audio.sampleRate));
    if (first >= audio.frames()) {
        char length[32];
        std::snprintf(length, sizeof length, "%.1f", audio.frames() / double(audio.sampleRate));
        throw InputError("--start " + std::to_string(std::lround(options.startSeconds)) + ": " +
                         name + " is only " + length + " s long");
    }
    std::int64_t end = audio.frames();
    if (options.durationSeconds)
        end = std::min(end, first + static_cast<std::int64_t>(
                                        std::llround(*options.durationSeconds * audio.sampleRate)));
    audio.samples.erase(audio.samples.begin() + end * 2, audio.samples.end());
    audio.samples.erase(audio.samples.begin(), audio.samples.begin() + first * 2);
}

// A run's frame count taken from an input, checked against the most a run may have.
std::int64_t runLength(std::int64_t frames, const std::string& source) {
    if (frames > maxFrames)
        throw InputError(source + ": " + std::to_string(frames) + " frames is more than the " +
                         maxFramesText + " a run may have; choose a part with --frames");
    return frames;
}

// Reads what the run shows and plays. A stop while a stream's first frame is awaited returns
// early; the caller checks stopRequested().
Inputs loadInputs(const Options& options) {
    Inputs inputs;
    if (!options.spectrumFile.empty()) {
        inputs.replay = std::make_unique<SpectrumReader>(options.spectrumFile, stopDescriptor());
        if (inputs.replay->stopped()) return inputs;
    }
    if (!options.audio.empty())
        inputs.audio = loadAudioFile(options.audio);
    else if (!inputs.replay)
        inputs.audio = synthesiseDemoPiece();
    const std::string soundName = options.audio.empty() ? "the demo piece" : options.audio;
    if (inputs.audio) {
        inputs.sampleRate = inputs.audio->sampleRate;
        cutExcerpt(*inputs.audio, options, soundName);
    }
    const auto soundFrames = [&] {
        return runLength(frameCountFor(inputs.audio->frames(), inputs.sampleRate, options.fps),
                         soundName);
    };
    if (inputs.replay) {
        // The spectrum file's excerpt, in its frames at --fps.
        inputs.firstReplayFrame =
            static_cast<std::int64_t>(std::floor(options.startSeconds * options.fps.value()));
        const auto count = inputs.replay->frameCount();
        if (count && inputs.firstReplayFrame >= *count)
            throw InputError("--start " + std::to_string(std::lround(options.startSeconds)) + ": " +
                             inputs.replay->name() + " holds only " + std::to_string(*count) +
                             " frames (" + clockText(*count / options.fps.value()) + ")");
    }
    if (options.frames)
        inputs.frames = *options.frames;
    else if (!inputs.replay)
        inputs.frames = soundFrames();
    else if (const auto count = inputs.replay->frameCount())
        inputs.frames = runLength(*count - inputs.firstReplayFrame, inputs.replay->name());
    else { // a stream: it ends the run when it ends, at the sound's end at the latest
        inputs.frames = inputs.audio ? soundFrames() : maxFrames;
        inputs.lengthKnown = false;
    }
    if (inputs.replay && options.durationSeconds)
        inputs.frames = std::min(inputs.frames,
                                 std::max<std::int64_t>(1, std::llround(*options.durationSeconds *
                                                                        options.fps.value())));
    return inputs;
}

int run(const Options& options, RunReport* report) {
    if (options.listSources) return listSources();
    vislayer::setPluginClock(options.seed);
    checkPluginArgument(options.plugin, options.audio);
    if (options.list) return listModules(options);
    if (options.window && !options.config)
        if (const std::string problem = displayProblem(); !problem.empty())
            throw InputError("--window: " + problem);

    Inputs inputs;
    std::optional<OutputTarget> target;
    if (!options.config) {
        inputs = loadInputs(options);
        if (stopRequested()) return stoppedExitCode();
        if (!options.out.empty()) {
            target = classifyOutput(options.out);
            checkOutputWritable(*target, options.ffmpeg);
            checkOutputLength(*target, inputs.frames, options.fps);
        }
    }
    std::optional<SpectrumRecorder> recorder;
    if (!options.config && !options.spectrumOut.empty()) recorder.emplace(options.spectrumOut);

    PluginLibrary library(options.plugin);
    VisModule& module =
        library.module(options.module, options.config ? ModuleUse::config : ModuleUse::run);
    PlayerWindow player;
    module.parentWindow = player.handle();
    module.instance = library.instance();

    if (options.config) {
        if (options.window) vislayer::setMessageBoxPresenter(presentMessageBox);
        module.config(&module);
        vislayer::setMessageBoxPresenter(nullptr);
        return stopRequested() ? stoppedExitCode() : exitOk;
    }

    std::unique_ptr<FrameSink> sink;
    std::unique_ptr<LiveView> live;
    // The plug-in may show boxes until quit returns; the presenter goes before the live view.
    struct ResetPresenter {
        ~ResetPresenter() { vislayer::setMessageBoxPresenter(nullptr); }
    } resetPresenter;
    HWND pluginWindow = nullptr;
    ModuleRenderer* renderer = nullptr;
    if (options.window) {
        LiveSettings settings;
        settings.audio = inputs.audio ? &*inputs.audio : nullptr;
        settings.frames = inputs.frames;
        settings.fps = options.fps;
        settings.latencyMs = module.latencyMs;
        settings.zoom = options.zoom;
        settings.title = std::string("vishost: ") + (module.description ? module.description : "");
        LiveHooks hooks;
        hooks.key = [&pluginWindow](bool down, unsigned key) {
            if (IsWindow(pluginWindow)) vislayer::deliverKey(pluginWindow, down, key);
        };
        hooks.close = [&pluginWindow] {
            if (IsWindow(pluginWindow)) vislayer::deliverClose(pluginWindow);
        };
        hooks.pump = [&renderer] { return !renderer || renderer->pump(); };
        live = std::make_unique<LiveView>(settings, hooks, stopFlag());
        player.setControls(live.get());
        vislayer::setMessageBoxPresenter(presentMessageBox);
    } else if (target) {
        SinkInputs sinkInputs;
        sinkInputs.fps = options.fps;
        sinkInputs.ffmpeg = options.ffmpeg;
        sinkInputs.plannedFrames = inputs.frames;
        if (inputs.audio) {
            sinkInputs.audio = &*inputs.audio;
            sinkInputs.audioFrames =
                frameStartSample(inputs.frames, inputs.sampleRate, options.fps);
        }
        sink = makeSink(*target, sinkInputs);
    } else {
        sink = std::make_unique<NullSink>();
        std::fprintf(stderr, "vishost: no --out or --window: the frames are rendered and nothing "
                             "is written; add --out FILE.mp4 (or .gif, .png, a folder) or --window "
                             "to see them\n");
    }

    const std::vector<HWND> before = vislayer::windows();
    if (module.init(&module) != 0) {
        if (stopRequested()) return stoppedExitCode(); // a stop ended its boxes
        throw RuntimeFailure(options.plugin + ": module " + std::to_string(options.module) +
                             " failed to start (init returned 1)");
    }
    // The seed: what the plug-in read from its clock, or the one given.
    std::optional<std::int64_t> seed = vislayer::pluginClockRead();
    if (!seed && options.seed) seed = *options.seed;
    if (options.verbose && seed)
        std::fprintf(stderr, "vishost: seed %lld\n", static_cast<long long>(*seed));
    pluginWindow = findPluginWindow(before, player.handle());
    struct QuitModule {
        VisModule& module;
        ~QuitModule() {
            module.quit(&module);
            // Destroying its window posted a quit message; it must not end a later run.
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                if (message.message != WM_QUIT) DispatchMessageA(&message);
        }
    } quitAtEnd{module};
    if (!pluginWindow) throw RuntimeFailure(options.plugin + ": the module opened no window");

    ModuleRenderer moduleRenderer(module, pluginWindow);
    renderer = &moduleRenderer;
    std::unique_ptr<SpectrumSource> source;
    if (inputs.replay)
        source = std::make_unique<ReplayedSpectrum>(*inputs.replay, !options.frames,
                                                    inputs.firstReplayFrame);
    else
        source = std::make_unique<AnalysedSpectrum>(*inputs.audio, options.spectrum);
    if (recorder) source = std::make_unique<RecordedSpectrum>(std::move(source), *recorder);

    std::int64_t rendered = 0;
    if (live) {
        rendered = driveFrames(moduleRenderer, *source, *live, *live, nullptr);
    } else {
        ExportPacer pacer(inputs.frames, inputs.sampleRate, options.fps, stopFlag());
        ProgressLine progress(inputs.lengthKnown ? inputs.frames : 0, options.fps.value());
        rendered = driveFrames(moduleRenderer, *source, pacer, *sink, target ? &progress : nullptr);
    }
    if (recorder) recorder->commit();
    if (target && !stopRequested()) reportExport(*target, rendered, options.fps, seed);
    if (report) {
        report->frames = rendered;
        report->playerKeys = player.keysReceived();
    }
    player.setControls(nullptr);
    return stopRequested() ? stoppedExitCode() : exitOk;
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
