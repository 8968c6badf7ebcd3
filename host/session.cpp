#include "session.h"

#include <windows.h>

#include <vislayer.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "demo_piece.h"
#include "errors.h"
#include "frame_driver.h"
#include "live_view.h"
#include "options.h"
#include "player_window.h"
#include "plugin_loader.h"
#include "sinks/sink_factory.h"
#include "spectrum_source.h"
#include "stop_signal.h"
#include "vis_contract.h"

namespace vishost {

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

int listModules(const Options& options) {
    PluginLibrary library(options.plugin);
    std::printf("%s\n", library.header().description ? library.header().description : "");
    for (std::size_t i = 0; i < library.modules().size(); ++i) {
        const char* name = library.modules()[i]->description;
        std::printf("%zu: %s\n", i, name ? name : "");
    }
    return exitOk;
}

struct Inputs {
    std::optional<SpectrumFrames> replay;
    std::optional<StereoAudio> audio;
    std::int64_t frames = 0;
    std::int64_t sampleRate = 44100;
};

Inputs loadInputs(const Options& options) {
    Inputs inputs;
    if (!options.spectrumFile.empty()) inputs.replay = readSpectrumFile(options.spectrumFile);
    if (!options.audio.empty())
        inputs.audio = loadAudioFile(options.audio);
    else if (!inputs.replay)
        inputs.audio = synthesiseDemoPiece();
    if (inputs.audio) inputs.sampleRate = inputs.audio->sampleRate;
    inputs.frames = inputs.replay
                        ? inputs.replay->count()
                        : frameCountFor(inputs.audio->frames(), inputs.sampleRate, options.fps);
    if (options.frames) inputs.frames = *options.frames;
    return inputs;
}

int run(const Options& options, RunReport* report) {
    if (options.list) return listModules(options);

    Inputs inputs;
    std::optional<OutputTarget> target;
    if (!options.config) {
        inputs = loadInputs(options);
        if (!options.out.empty()) {
            target = classifyOutput(options.out);
            checkOutputWritable(*target, options.ffmpeg);
            checkOutputLength(*target, inputs.frames, options.fps);
        }
    }

    PluginLibrary library(options.plugin);
    VisModule& module = library.module(options.module);
    PlayerWindow player;
    module.parentWindow = player.handle();
    module.instance = library.instance();

    if (options.config) {
        if (options.window)
            vislayer::setMessageBoxPresenter([](HWND, const char* text, const char* caption, UINT) {
                if (!showDialog(caption, text)) std::fprintf(stderr, "%s: %s\n", caption, text);
                return IDOK;
            });
        module.config(&module);
        vislayer::setMessageBoxPresenter(nullptr);
        return exitOk;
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
        vislayer::setMessageBoxPresenter(
            [&live](HWND, const char* text, const char* caption, UINT) {
                live->showMessage(caption, text);
                return IDOK;
            });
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
    }

    const std::vector<HWND> before = vislayer::windows();
    if (module.init(&module) != 0) {
        throw RuntimeFailure(options.plugin + ": module " + std::to_string(options.module) +
                             " failed to start (init returned 1)");
    }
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
        source = std::make_unique<ReplayedSpectrum>(*inputs.replay);
    else
        source = std::make_unique<AnalysedSpectrum>(*inputs.audio, options.spectrum);

    std::int64_t rendered = 0;
    if (live) {
        rendered = driveFrames(moduleRenderer, *source, *live, *live, nullptr);
    } else {
        ExportPacer pacer(inputs.frames, inputs.sampleRate, options.fps, stopFlag());
        ProgressLine progress(inputs.frames, options.fps.value());
        rendered = driveFrames(moduleRenderer, *source, pacer, *sink, target ? &progress : nullptr);
    }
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
        std::fprintf(stderr, "vishost: %s\n", error.what());
        return exitBadInput;
    } catch (const RuntimeFailure& error) {
        std::fprintf(stderr, "vishost: %s\n", error.what());
        // An output that could not be finished in time after a stop still ends as it asked.
        return stopRequested() ? stoppedExitCode() : exitRuntimeFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vishost: %s\n", error.what());
        return exitRuntimeFailure;
    }
}

} // namespace vishost
