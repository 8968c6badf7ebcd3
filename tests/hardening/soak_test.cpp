// Long runs: init/quit cycles of each module on the layer, load-to-unload cycles on real Mesa,
// and millions of frames of the flyer scene's arithmetic. VIS_SOAK=full runs them at full
// length; otherwise a shortened form runs with every check in place.
#include <dlfcn.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <vislayer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "actors/flyer.h"
#include "motion/shared_objects.h"
#include "plugin_session.h"
#include "process_usage.h"
#include "scene.h"

namespace {

bool fullLength() {
    const char* soak = std::getenv("VIS_SOAK");
    return soak != nullptr && std::string(soak) == "full";
}

struct ModuleCase {
    const char* name;
    const char* libraryPath;
    int moduleIndex;
};

void PrintTo(const ModuleCase& c, std::ostream* out) {
    *out << c.name;
}

const ModuleCase moduleCases[] = {{"Orlavo", ORLAVO_PLUGIN_PATH, 0},
                                  {"Zephrin", ZEPHRIN_PLUGIN_PATH, 0},
                                  {"ZephrinAnalyser", ZEPHRIN_PLUGIN_PATH, 1}};

// A spectrum that moves from frame to frame: silence, steady tones and bursts in turn.
void fillSpectrum(VisModule* module, std::uint32_t frame) {
    std::uint32_t state = frame * 2654435761u + 1;
    const int phase = static_cast<int>(frame / 50 % 4);
    for (int channel = 0; channel < 2; ++channel) {
        for (int i = 0; i < 576; ++i) {
            state = state * 1664525u + 1013904223u;
            int value = phase == 0 ? 0 : phase == 1 ? 200 - i / 3 : static_cast<int>(state >> 24);
            module->spectrumData[channel][i] = static_cast<unsigned char>(value < 0 ? 0 : value);
        }
    }
}

bool noHandlesBeyond(const vislayer::LiveHandles& now, const vislayer::LiveHandles& idle) {
    return now.total() == idle.total() && now.windows == idle.windows &&
           now.classes == idle.classes && now.glContexts == idle.glContexts;
}

class Soak : public ::testing::TestWithParam<ModuleCase> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session.open(GetParam().libraryPath, GetParam().moduleIndex, error)) << error;
        idle = vislayer::liveHandles();
    }
    void TearDown() override { session.close(); }

    PluginSession session;
    vislayer::LiveHandles idle;
};

TEST_P(Soak, InitQuitCyclesHoldNothingAndStayFlat) {
    const int cycles = fullLength() ? 10000 : 300;
    constexpr int early = 100;
    VisModule* module = session.module;
    ProcessUsage atEarly;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        ASSERT_EQ(module->init(module), 0) << "cycle " << cycle;
        fillSpectrum(module, static_cast<std::uint32_t>(cycle));
        module->render(module);
        module->quit(module);
        drainMessages();
        // The test interface's record of fallible calls is not the plug-in's to keep.
        vislayer::clearFaults();
        ASSERT_TRUE(noHandlesBeyond(vislayer::liveHandles(), idle)) << "cycle " << cycle;
        if (cycle == early) atEarly = processUsage();
    }
    const ProcessUsage atEnd = processUsage();
    const long long heapGrowth =
        static_cast<long long>(atEnd.heapBytes) - static_cast<long long>(atEarly.heapBytes);
    std::cout << GetParam().name << ": heap " << atEarly.heapBytes << " -> " << atEnd.heapBytes
              << " bytes, files " << atEarly.openFiles << " -> " << atEnd.openFiles << ", mappings "
              << atEarly.mappings << " -> " << atEnd.mappings << " (cycles " << early << " -> "
              << cycles << ")\n";
    RecordProperty("heapGrowthBytes", std::to_string(heapGrowth));
    EXPECT_EQ(atEnd.openFiles, atEarly.openFiles);
    // Flat, less what allocator bookkeeping may drift by: a leak of even 8 bytes a cycle
    // would pass 64 KiB within the shortened run.
    if (memoryFiguresMeaningful()) {
        EXPECT_EQ(atEnd.mappings, atEarly.mappings);
        EXPECT_LT(std::llabs(heapGrowth), 64 * 1024);
    }
}

TEST_P(Soak, LoadRunUnloadCyclesReallyUnloadAndKeepResidentMemoryFlat) {
    const int cycles = fullLength() ? 200 : 25;
    constexpr int warmUp = 10;
    constexpr int framesPerCycle = 100;
    FreeLibrary(session.library); // each cycle below loads its own
    session.library = nullptr;
    idle = vislayer::liveHandles();
    const std::string& path = session.libraryPath;
    ProcessUsage afterWarmUp;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        HMODULE library = LoadLibraryA(path.c_str());
        ASSERT_NE(library, nullptr);
        auto getHeader = reinterpret_cast<VisGetHeaderFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, VIS_EXPORT_NAME)));
        ASSERT_NE(getHeader, nullptr);
        VisModule* module = getHeader()->getModule(GetParam().moduleIndex);
        ASSERT_NE(module, nullptr);
        module->parentWindow = session.player;
        module->instance = library;
        ASSERT_EQ(module->init(module), 0);
        for (int frame = 0; frame < framesPerCycle; ++frame) {
            fillSpectrum(module, static_cast<std::uint32_t>(frame));
            EXPECT_EQ(module->render(module), 0);
        }
        module->quit(module);
        drainMessages();
        ASSERT_TRUE(FreeLibrary(library));
        vislayer::clearFaults();
        ASSERT_TRUE(noHandlesBeyond(vislayer::liveHandles(), idle));
        // Really gone: the dynamic loader no longer knows the library.
        if (void* still = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(still);
            FAIL() << path << " is still loaded after FreeLibrary";
        }
        if (cycle == warmUp) afterWarmUp = processUsage();
    }
    const ProcessUsage atEnd = processUsage();
    const long long growth = static_cast<long long>(atEnd.residentBytes) -
                             static_cast<long long>(afterWarmUp.residentBytes);
    std::cout << GetParam().name << ": resident " << afterWarmUp.residentBytes << " -> "
              << atEnd.residentBytes << " bytes, growth " << growth << ", heap "
              << afterWarmUp.heapBytes << " -> " << atEnd.heapBytes << " (cycles " << warmUp
              << " -> " << cycles << ")\n";
    RecordProperty("residentGrowthBytes", std::to_string(growth));
    EXPECT_EQ(atEnd.openFiles, afterWarmUp.openFiles);
    if (memoryFiguresMeaningful()) {
        EXPECT_EQ(atEnd.mappings, afterWarmUp.mappings);
        EXPECT_LT(growth, 1 << 20);
    }
}

// The layer keeps a record of fallible calls for tests; a host that runs for hours must not
// grow by it.
TEST(LayerRecords, StayBoundedOverLongRuns) {
    vislayer::clearFaults();
    RECT rect;
    for (int i = 0; i < 100000; ++i) GetClientRect(nullptr, &rect);
    EXPECT_EQ(vislayer::fallibleCalls().size(), 65536u);
    vislayer::clearFaults();
    EXPECT_TRUE(vislayer::fallibleCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Modules, Soak, ::testing::ValuesIn(moduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool finite(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Inside the box, give or take the reach of one step: a control point crosses a wall by at
// most its speed (below 1) before it turns back, and the curve stays within its points.
bool within(const Point3& p, float x, float y, float z) {
    return std::fabs(p.x) <= x && std::fabs(p.y) <= y && std::fabs(p.z) <= z;
}

bool pathInReach(const WanderPath& path) {
    for (const PathPoint& point : path.points) {
        const Point3& p = point.position;
        if (!finite(p) || !finite(point.velocity)) return false;
        if (p.x < path.minX - 1 || p.x > path.maxX + 1 || p.y < path.minY - 1 ||
            p.y > path.maxY + 1 || p.z < path.minZ - 1 || p.z > path.maxZ + 1)
            return false;
    }
    return path.step >= 0 && path.step < path.stepsPerSegment && path.segment >= 0 &&
           path.segment < 3;
}

// A frame of the scene as the flyers compute it, without the drawing: the shared path's
// advance, then each flyer in drawing order moving its path, measuring, lifting, blending its
// position and facing its motion.
TEST(FlyerArithmetic, MillionsOfFramesStayFiniteAndWithinReach) {
    const long frames = fullLength() ? 10'000'000 : 200'000;
    ASSERT_NE(sharedPath, nullptr);
    ASSERT_NE(sharedOscillator, nullptr);
    Flyer* const order[] = {threeQuarterTurnFlyer, plainFlyer, quarterTurnFlyer, halfTurnFlyer};
    for (Flyer* flyer : order) ASSERT_NE(flyer, nullptr);
    VisModule record = {};
    float highestLift = 0.0f;
    for (long frame = 0; frame < frames; ++frame) {
        // New spectra every 7 frames keep the arithmetic going at little cost.
        if (frame % 7 == 0) fillSpectrum(&record, static_cast<std::uint32_t>(frame / 7));
        sharedPath->advance(2);
        for (Flyer* flyer : order) {
            flyer->ownPath->advance(2);
            const float level = flyer->loudness(record.spectrumData[0]);
            const float rise = flyer->lift(level);
            const Point3 p = flyer->blendedPosition();
            const Point3 delta{p.x - flyer->previousPosition.x, p.y - flyer->previousPosition.y,
                               p.z - flyer->previousPosition.z};
            flyer->previousPosition = p;
            const Heading heading = headingFor(delta);
            if (!std::isfinite(level) || !std::isfinite(rise) || !finite(p) ||
                !std::isfinite(heading.yaw) || !std::isfinite(heading.pitch) ||
                !within(p, 21.0f, 11.0f, 31.0f)) {
                FAIL() << "frame " << frame << ": level " << level << ", lift " << rise
                       << ", position (" << p.x << ", " << p.y << ", " << p.z << "), heading ("
                       << heading.yaw << ", " << heading.pitch << ")";
            }
            highestLift = std::max(highestLift, rise);
        }
        if (frame % 4096 == 0) {
            ASSERT_TRUE(pathInReach(*sharedPath)) << "frame " << frame;
            for (Flyer* flyer : order)
                ASSERT_TRUE(pathInReach(*flyer->ownPath)) << "frame " << frame;
            const double weight = sharedOscillator->value();
            ASSERT_TRUE(weight >= 0.0 && weight <= 1.0) << "frame " << frame;
        }
    }
    std::cout << frames << " frames, highest lift " << highestLift << "\n";
}

} // namespace
