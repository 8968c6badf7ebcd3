// The Windows DLLs under Wine, driven by the cross-built probe: they load, export the contract,
// list their modules, open their windows, hand keys on, write their settings, fail cleanly,
// vis_orlavo draws exactly what the Linux build draws for the same spectra, and vis_zephrin
// makes the same OpenGL calls as the Linux build and draws the same pictures to a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "gl_call_log.h"
#include "recorded_music.h"
#include "rgb_frames.h"
#include "wine_run.h"

namespace fs = std::filesystem;

namespace {

// Both folders come from macros that the build has to define as string literals. The paths below
// add their own slashes.
const std::string crossDir = VIS_CROSS_DIR;
const std::string workDir = VIS_WINE_WORK_DIR;

std::string probeProgram() {
    return crossDir + "/bin/probe.exe";
}
std::string crossPlugin(const std::string& name) {
    return crossDir + "/plugins/" + name + ".dll";
}

// Copies a DLL into a folder of its own, so that the settings file written beside it starts
// absent and tests do not see each other's.
std::string installPlugin(const std::string& name, const std::string& folder) {
    // fs::copy_file without options throws when the target exists, so the copy counts on a folder
    // that no longer holds the DLL of an earlier run. Whatever else a test puts in this folder has
    // to be written after this function returns.
    freshFolder(folder);
    const std::string target = folder + "/" + name + ".dll";
    fs::copy_file(crossPlugin(name), target);
    return target;
}

// ---- The spectrum sequence both builds replay ----

constexpr int frameBytes = 1152;
// Ten full turns of the ten-frame pattern below, 115200 bytes in all. The number is also given to
// vishost as --frames and is the frame count that both vis_orlavo files must reach.
constexpr int sequenceFrames = 100;

// Frames that exercise the jets: noisy frames with ramps and, when quietRuns is set, a
// full-scale frame in every ten followed by three silent ones, so that held heights sink with
// their droplets. Integer arithmetic only, so both builds read the same bytes.
std::vector<std::uint8_t> spectrumSequence(bool quietRuns) {
    std::vector<std::uint8_t> data(static_cast<size_t>(sequenceFrames) * frameBytes);
    // One generator state runs through both loops, so each byte depends on all the steps before
    // it. Changing the seed, the loop order or the number of steps changes the whole sequence,
    // though both builds would still read the same file.
    std::uint32_t seed = 12345;
    for (int frame = 0; frame < sequenceFrames; ++frame) {
        // Without quietRuns the phase stays 0, which matches neither special case below, so every
        // frame is a noisy one.
        const int phase = quietRuns ? frame % 10 : 0;
        for (int i = 0; i < frameBytes; ++i) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
            // every compiler. The noise is taken from bit 16 upwards, as the low bits of such a
            // generator repeat quickly. The first step gives 3554416254; shifted by 16 that is
            // 54236, and modulo 64 it is 28, the first byte of the file.
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 64);
            // The ramp climbs by 3 a byte, starts again in the second half of 576 bytes and moves
            // on by 17 a frame: byte 600 of frame 2 gives 24 * 3 + 34 = 106. It stays within 0 to
            // 191 and the noise within 0 to 63, so a noisy byte is at most 254 and the cast below
            // loses nothing.
            const int ramp = (i % 576 * 3 + frame * 17) % 192;
            // With quietRuns, frame 3 is all 255, frames 4 to 6 are all 0 and frame 7 is noisy
            // again; the same happens at 13, 23 and so on. The generator steps on during these
            // frames as well, so the noisy bytes are the same with and without quiet runs.
            const int value = phase == 3 ? 255 : (phase >= 4 && phase <= 6) ? 0 : ramp + noise;
            data[static_cast<size_t>(frame) * frameBytes + i] = static_cast<std::uint8_t>(value);
        }
    }
    return data;
}

// Returns the path it was given, so that a fixture can write the file and keep its name in one
// expression.
std::string writeSpectrumSequence(const std::string& path, bool quietRuns) {
    const std::vector<std::uint8_t> data = spectrumSequence(quietRuns);
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before a program is started on the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

// The sections and keys of an INI file, line endings of either kind.
std::map<std::string, std::map<std::string, std::string>> parseIni(const std::string& text) {
    // Nothing is trimmed and case counts, so the tests that compare whole sections also check the
    // exact spelling of keys and values.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed ends at the end of the text; start then becomes size + 1
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // The lookup alone creates the entry, so a section without keys still counts as
            // present.
            sections[section];
        } else if (size_t equals = line.find('='); equals != std::string::npos) {
            // The split is at the first equals sign, so a value may hold others: "Screen_x=50"
            // gives Screen_x and 50. A key given twice keeps its last value, and a key ahead of
            // any header goes under the empty section name.
            sections[section][line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return sections;
}

// Turns the "window: " lines of a probe run into records, in the order they were printed. A line
// that does not parse fails the test but is still added, so the size of the result always equals
// the number of such lines. EXPECT is used because ASSERT cannot be used in a function that
// returns a value.
std::vector<ProbeWindow> windowsOf(const CommandResult& run) {
    std::vector<ProbeWindow> windows;
    for (const std::string& line : run.linesStartingWith("window: ")) {
        ProbeWindow window;
        EXPECT_TRUE(parseProbeWindow(line, window)) << line;
        windows.push_back(window);
    }
    return windows;
}

// ---- Exports and imports ----

struct LibraryCase {
    // The DLL's file name without its extension. It also becomes the test's name, where GoogleTest
    // accepts only letters, digits and underscores.
    const char* name;
    std::set<std::string> allowedImports; // lower case
};

class WineLibrary : public ::testing::TestWithParam<LibraryCase> {};

// Reads the text of objdump's private headers in one pass: the format line, the "DLL Name: " lines
// of the import tables and the rows of the export name table. It inspects the DLL as a file and
// needs no Wine.
TEST_P(WineLibrary, ExportsOnlyTheHeaderAndImportsOnlySystemLibraries) {
    const CommandResult dump =
        runCommand({"i686-w64-mingw32-objdump", "-p", crossPlugin(GetParam().name)});
    // 127 is the usual shell status for a command that was not found, so a machine without the
    // cross tools skips the test; any other non-zero status fails it.
    if (dump.exitCode == 127) GTEST_SKIP() << "no i686-w64-mingw32-objdump: install mingw-w64";
    ASSERT_EQ(dump.exitCode, 0) << dump.transcript();

    bool pe32 = false;
    std::vector<std::string> exports, imports;
    bool inNames = false;
    for (const std::string& line : dump.lines) {
        if (line.find("file format pei-i386") != std::string::npos) pe32 = true;
        if (size_t at = line.find("DLL Name: "); at != std::string::npos) {
            // 10 is the length of "DLL Name: ", which leaves the bare file name.
            std::string name = line.substr(at + 10);
            // Windows ignores the case of library names and linkers write them in either, so they
            // are lowered to match allowedImports.
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            imports.push_back(name);
        }
        // The heading switches the name rows on, and the first empty line or line without "] "
        // switches them off. Of each row the text after its first "] " is kept, so "[   0]
        // winampVisGetHeader" yields the bare name.
        if (line == "[Ordinal/Name Pointer] Table") {
            inNames = true;
        } else if (inNames) {
            const size_t close = line.find("] ");
            if (line.empty() || close == std::string::npos) {
                inNames = false;
            } else {
                exports.push_back(line.substr(close + 2));
            }
        }
    }
    EXPECT_TRUE(pe32) << "not a 32-bit x86 PE file";
    // The whole list is compared, so a second export fails as surely as a missing one, and so does
    // a decorated name such as one with a leading underscore or an @ suffix.
    EXPECT_EQ(exports, std::vector<std::string>{"winampVisGetHeader"});
    // Without this check a dump in which no import was recognised would pass, since the loop below
    // would have nothing to test.
    EXPECT_FALSE(imports.empty());
    for (const std::string& import : imports)
        EXPECT_TRUE(GetParam().allowedImports.count(import)) << "imports " << import;
}

// msvcrt.dll is the only C runtime in either list, so a DLL that needed a separate compiler
// runtime such as libstdc++ or libgcc would fail here. Only vis_zephrin may import the two OpenGL
// libraries.
INSTANTIATE_TEST_SUITE_P(
    Dlls, WineLibrary,
    ::testing::Values(LibraryCase{"vis_orlavo",
                                  {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"}},
                      LibraryCase{"vis_zephrin",
                                  {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll",
                                   "opengl32.dll", "glu32.dll"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Header and modules ----

struct ListCase {
    const char* name;
    const char* header;
    // In module order: the position in this list is the index the probe must print.
    std::vector<std::string> modules;
};

class WineList : public ::testing::TestWithParam<ListCase> {};

// The expected output is built line by line and compared with everything the probe printed, so an
// extra module, a missing one, another order or any stray line fails. It uses the DLL in the build
// folder directly, without a copy of its own.
TEST_P(WineList, ListsTheModulesWithTheirExactNames) {
    const CommandResult run =
        runUnderWine(probeProgram(), {windowsPath(crossPlugin(GetParam().name)), "--list"});
    ASSERT_EQ(run.exitCode, 0) << run.transcript();
    std::vector<std::string> expected{std::string("header: version=0x101 description=") +
                                      GetParam().header};
    for (size_t i = 0; i < GetParam().modules.size(); ++i)
        expected.push_back("module " + std::to_string(i) + ": " + GetParam().modules[i]);
    EXPECT_EQ(run.lines, expected) << run.transcript();
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineList,
                         ::testing::Values(ListCase{"vis_orlavo", "Orlavo 1.0", {"Orlavo"}},
                                           ListCase{"vis_zephrin",
                                                    "Zephrin Visualization v0.1",
                                                    {"Zephrin", "Zephrin + Spectrum Analyser"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A window class that is taken already: init reports it and returns 1 ----

class WineOccupiedClass : public ::testing::TestWithParam<const char*> {};

// "SimpleVis" is the class name that the windows of both plug-ins report in the tests further
// down, so taking it first makes their registration fail. The probe itself still exits with 0; the
// failure shows in its init=1 line, in the message box and in the absence of a window.
TEST_P(WineOccupiedClass, InitShowsTheFailureAndOpensNoWindow) {
    const std::string dll = installPlugin(GetParam(), workDir + "/occupied_" + GetParam());
    const CommandResult run = runUnderWine(
        probeProgram(), {windowsPath(dll), "--occupy-class", "SimpleVis", "--frames", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.transcript();
    EXPECT_EQ(
        run.linesStartingWith("messagebox: "),
        std::vector<std::string>{
            "messagebox: caption=blah text=Error registering window class buttons=1 owner=player"})
        << run.transcript();
    EXPECT_EQ(run.linesStartingWith("run "), std::vector<std::string>{"run 1 module 0: init=1"});
    EXPECT_TRUE(run.linesStartingWith("window: ").empty()) << run.transcript();
    // installPlugin started from a fresh folder, so a settings file here could only have been
    // written during this failed run.
    EXPECT_FALSE(fs::exists(fs::path(dll).parent_path() / "plugin.ini"));
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineOccupiedClass, ::testing::Values("vis_orlavo", "vis_zephrin"),
                         [](const auto& info) { return std::string(info.param); });

// ---- vis_orlavo against the Linux build ----

constexpr int orlavoWidth = 335;
// A raw frame file holds no dimensions, so this size has to match what the plug-in draws: 335 *
// 190 * 3 = 190950 bytes a frame. Another size would cut the file at the wrong places or have it
// rejected.
constexpr int orlavoHeight = 190;
// Passed to --key in decimal, as 65. It differs from the typed key, so the two pairs of messages
// can be told apart.
constexpr int forwardedKey = 0x41;
// Kept as hex text because it is used twice as text: behind "0x" on the command line and inside
// the "wParam=0x42" that the key test looks for.
const std::string typedKeyHex = "42";

// Runs the DLL under the probe and the Linux plug-in under vishost once, then lets every test read
// the stored results. The tests only read them, so they can run in any order or alone.
class OrlavoUnderWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = workDir + "/orlavo";
        // This comes first because it renews the folder; the sequence file, the settings file and
        // both frame files are placed there afterwards.
        dll = installPlugin("vis_orlavo", folder);
        spectrum = writeSpectrumSequence(folder + "/sequence.bin", true);
        // One run covers the configuration box, a key sent, a key typed, the drawing and the quit,
        // and each test picks out its own lines by their prefix. Paths for the probe go through
        // windowsPath, while vishost below takes them as they are.
        run = new CommandResult(runUnderWine(
            probeProgram(), {windowsPath(dll), "--config", "--key", std::to_string(forwardedKey),
                             "--type", "0x" + typedKeyHex, "--spectrum", windowsPath(spectrum),
                             "--out", windowsPath(folder + "/wine.rgb")}));
        host = new CommandResult(
            runCommand({VIS_NATIVE_BIN_DIR "/vishost", VIS_NATIVE_PLUGIN_DIR "/vis_orlavo.so",
                        "--spectrum", spectrum, "--frames", std::to_string(sequenceFrames), "--out",
                        folder + "/linux.rgb"}));
    }
    static void TearDownTestSuite() {
        delete run;
        delete host;
    }

    static inline std::string folder, dll, spectrum;
    static inline CommandResult* run = nullptr;
    static inline CommandResult* host = nullptr;
};

// Any difference at all fails this test, in contrast to the OpenGL comparison further down, which
// allows for rounding.
TEST_F(OrlavoUnderWine, FramesMatchTheLinuxBuildPixelForPixel) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    ASSERT_EQ(host->exitCode, 0) << host->transcript();
    RgbFrames fromWine, fromLinux;
    std::string error;
    ASSERT_TRUE(readRgbFrames(folder + "/wine.rgb", orlavoWidth, orlavoHeight, fromWine, error))
        << error;
    ASSERT_TRUE(readRgbFrames(folder + "/linux.rgb", orlavoWidth, orlavoHeight, fromLinux, error))
        << error;
    // Both counts are checked first because compareFrames only covers the frames both files hold:
    // a file that stopped early would otherwise compare as equal.
    ASSERT_EQ(fromWine.frameCount(), static_cast<size_t>(sequenceFrames));
    ASSERT_EQ(fromLinux.frameCount(), static_cast<size_t>(sequenceFrames));

    const FrameDifference difference = compareFrames(fromLinux, fromWine);
    std::printf("orlavo: %zu frames compared, %zu differ, %zu pixels differ\n",
                difference.framesCompared, difference.differingFrames, difference.differingPixels);
    RecordProperty("framesCompared", static_cast<int>(difference.framesCompared));
    RecordProperty("differingPixels", static_cast<int>(difference.differingPixels));
    EXPECT_EQ(difference.framesCompared, static_cast<size_t>(sequenceFrames));
    // firstFrame is -1 when nothing differs, so the cast to an unsigned index is made only inside
    // this branch. The frame number in the message counts from 0.
    if (difference.firstFrame >= 0) {
        const size_t first = static_cast<size_t>(difference.firstFrame);
        const std::string expectedPng = folder + "/expected_linux.png";
        const std::string actualPng = folder + "/actual_wine.png";
        writeFramePng(fromLinux, first, expectedPng);
        writeFramePng(fromWine, first, actualPng);
        ADD_FAILURE() << difference.differingFrames << " frames differ, first frame " << first
                      << " at (" << difference.firstX << ", " << difference.firstY
                      << "); that frame is in " << expectedPng << " and " << actualPng;
    }
}

TEST_F(OrlavoUnderWine, OpensOneVisibleOwnedWindowAt50With335x190Client) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    EXPECT_EQ(run->linesStartingWith("run "),
              (std::vector<std::string>{"run 1 module 0: init=0",
                                        "run 1 module 0: quit windows-left=0"}));
    const std::vector<ProbeWindow> windows = windowsOf(*run);
    // This has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(windows.size(), 1u) << run->transcript();
    const ProbeWindow& window = windows.front();
    EXPECT_EQ(window.className, "SimpleVis");
    EXPECT_EQ(window.title, "Orlavo");
    EXPECT_EQ(window.left, 50);
    EXPECT_EQ(window.top, 50);
    EXPECT_EQ(window.clientWidth, orlavoWidth);
    EXPECT_EQ(window.clientHeight, orlavoHeight);
    // The outer size grew by the frame only: the client area is not squeezed.
    EXPECT_GT(window.right - window.left, orlavoWidth);
    EXPECT_GT(window.bottom - window.top, orlavoHeight);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.owned);
}

// The four key messages arrive in the order the probe produced them: first the pair sent directly,
// then the pair typed. The first two are compared in full with what was sent, the last two only by
// message and key code.
TEST_F(OrlavoUnderWine, KeysReachThePlayersWindowUnchanged) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    // Sent straight to the window procedure: the same message and parameters arrive, and the
    // procedure answers 0.
    const std::vector<std::string> sent = run->linesStartingWith("sent: ");
    ASSERT_EQ(sent.size(), 2u) << run->transcript();
    std::vector<std::string> keys;
    // The prefix matches both WM_KEYDOWN and WM_KEYUP, and 9 is the length of "message: ", so the
    // kept text starts at the message's name.
    for (const std::string& line : run->linesStartingWith("message: WM_KEY"))
        keys.push_back(line.substr(9));
    ASSERT_EQ(keys.size(), 4u) << run->transcript();
    for (size_t i = 0; i < sent.size(); ++i) {
        const size_t result = sent[i].find(" result=");
        EXPECT_EQ(sent[i].substr(result), " result=0") << "the window procedure answers 0";
        // Cuts off the 6 characters of "sent: " in front and the result behind. What remains, the
        // message's name with its parameters, must equal the text the player's window logged.
        EXPECT_EQ(keys[i], sent[i].substr(6, result - 6));
    }
    // Typed on the keyboard while the plug-in's window has the focus.
    EXPECT_EQ(run->linesStartingWith("focus: "), std::vector<std::string>{"focus: plugin"});
    // rfind from position 0 that returns 0 is a test for a prefix. The space after the key code
    // keeps 0x42 from matching a longer number, and lParam is left out because for real key
    // strokes it carries the scan code and repeat count.
    EXPECT_EQ(keys[2].rfind("WM_KEYDOWN wParam=0x" + typedKeyHex + " ", 0), 0u) << keys[2];
    EXPECT_EQ(keys[3].rfind("WM_KEYUP wParam=0x" + typedKeyHex + " ", 0), 0u) << keys[3];
}

TEST_F(OrlavoUnderWine, QuitWritesThePositionBesideTheLibraryAndPostsQuit) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    const std::string ini = folder + "/plugin.ini";
    ASSERT_TRUE(fs::exists(ini)) << run->transcript();
    const auto sections = parseIni(vis::test::readFile(ini));
    // Fatal on purpose, because the at() below throws when the section is missing.
    ASSERT_TRUE(sections.count("Orlavo")) << vis::test::readFile(ini);
    // Whole maps are compared, so an extra key in the section fails too. Position 50, 50 is where
    // the window was reported to open.
    EXPECT_EQ(sections.at("Orlavo"),
              (std::map<std::string, std::string>{{"Screen_x", "50"}, {"Screen_y", "50"}}));
    // Comparing with a one-element list also proves that WM_QUIT arrived exactly once.
    EXPECT_EQ(run->linesStartingWith("message: WM_QUIT"),
              std::vector<std::string>{"message: WM_QUIT wParam=0x0 lParam=0x00000000"});
}

// The "\\n" stands for a backslash and an n: the probe prints a line break in that form, so each
// message box stays on one line of its output.
TEST_F(OrlavoUnderWine, AboutBoxShowsTwoLinesOwnedByThePlayer) {
    EXPECT_EQ(run->linesStartingWith("messagebox: "),
              std::vector<std::string>{"messagebox: caption=Configuration text=Created By "
                                       "Varnick\\nJuly 2001 buttons=1 owner=player"})
        << run->transcript();
}

// The stored 300 and 200 differ from 50 in both directions, so a plug-in that read either of them
// would show it in the window's position, and one that did not write on quitting would leave them
// in the file.
TEST(OrlavoSettings, AStoredPositionIsIgnoredAndOverwritten) {
    const std::string folder = workDir + "/orlavo_stored";
    const std::string dll = installPlugin("vis_orlavo", folder);
    // Written after installPlugin, which renews the folder, and closed at the end of the
    // statement, before the DLL is loaded.
    std::ofstream(folder + "/plugin.ini") << "[Orlavo]\r\nScreen_x=300\r\nScreen_y=200\r\n";
    const CommandResult run = runUnderWine(probeProgram(), {windowsPath(dll), "--frames", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.transcript();
    const std::vector<ProbeWindow> windows = windowsOf(run);
    ASSERT_EQ(windows.size(), 1u) << run.transcript();
    EXPECT_EQ(windows[0].left, 50);
    EXPECT_EQ(windows[0].top, 50);
    const auto sections = parseIni(vis::test::readFile(folder + "/plugin.ini"));
    EXPECT_EQ(sections.at("Orlavo"),
              (std::map<std::string, std::string>{{"Screen_x", "50"}, {"Screen_y", "50"}}));
}

// ---- vis_zephrin: both modules, twice each, in one process ----

constexpr int zephrinWidth = 256;
// Also the high word of the WM_SIZE parameter checked further down: 216 is 0xd8, beside a width of
// 256, 0x100.
constexpr int zephrinHeight = 216;
// Frames for each run, not in total: the four runs leave 48 frames in the one output file.
constexpr int zephrinFrames = 12;
// Has to match the "0,1,0,1" given to --module in SetUpTestSuite. Each module comes round a second
// time in the same process, so state left behind by a first run would show.
const std::vector<int> zephrinRuns{0, 1, 0, 1};

// One probe process goes through all four runs, and the tests share its output. Lines and frames
// lie in run order, which lets the tests find those of a run by its index in zephrinRuns.
class ZephrinUnderWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = workDir + "/zephrin";
        const std::string dll = installPlugin("vis_zephrin", folder);
        // Never silent, so that every bar stands well above its yellow base.
        const std::string spectrum = writeSpectrumSequence(folder + "/sequence.bin", false);
        // --key 32 is the 0x20 that the key checks below look for.
        run = new CommandResult(
            runUnderWine(probeProgram(), {windowsPath(dll), "--config", "--module", "0,1,0,1",
                                          "--key", "32", "--spectrum", windowsPath(spectrum),
                                          "--frames", std::to_string(zephrinFrames), "--out",
                                          windowsPath(folder + "/wine.rgb")}));
    }
    static void TearDownTestSuite() { delete run; }

    static inline std::string folder;
    static inline CommandResult* run = nullptr;
};

// The expected list alternates init and quit, for instance "run 2 module 1: init=0" and then "run
// 2 module 1: quit windows-left=0", so a run that started before the one ahead of it had quit
// would fail.
TEST_F(ZephrinUnderWine, EachRunInitsOpensItsWindowAndQuits) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    std::vector<std::string> expected;
    for (size_t i = 0; i < zephrinRuns.size(); ++i) {
        const std::string prefix =
            "run " + std::to_string(i + 1) + " module " + std::to_string(zephrinRuns[i]) + ": ";
        expected.push_back(prefix + "init=0");
        expected.push_back(prefix + "quit windows-left=0");
    }
    EXPECT_EQ(run->linesStartingWith("run "), expected) << run->transcript();
    // One WM_QUIT for each run, as each quit posts its own.
    EXPECT_EQ(run->linesStartingWith("message: WM_QUIT").size(), zephrinRuns.size());

    const std::vector<ProbeWindow> windows = windowsOf(*run);
    ASSERT_EQ(windows.size(), zephrinRuns.size()) << run->transcript();
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(windows[i].className, "SimpleVis");
        EXPECT_EQ(windows[i].title,
                  zephrinRuns[i] == 0 ? "Zephrin" : "Zephrin + Spectrum Analyser");
        EXPECT_EQ(windows[i].clientWidth, zephrinWidth);
        EXPECT_EQ(windows[i].clientHeight, zephrinHeight);
        EXPECT_TRUE(windows[i].visible);
        EXPECT_TRUE(windows[i].owned);
    }
    // The key went through the window procedure to the player in every run.
    EXPECT_EQ(run->linesStartingWith("message: WM_KEYDOWN wParam=0x20").size(), zephrinRuns.size());
    EXPECT_EQ(run->linesStartingWith("message: WM_KEYUP wParam=0x20").size(), zephrinRuns.size());
}

// Pixels of the bar row's yellow bases (strong red and green, little blue) in the band of rows
// just above the bottom edge where the bars stand.
size_t yellowBarPixels(const std::uint8_t* frame) {
    size_t count = 0;
    // Rows are stored from the top down, so the lowest fifth has the highest indices: 216 * 80 /
    // 100 is 172 in integer arithmetic, which leaves the 44 rows 172 to 215.
    for (int y = zephrinHeight * 80 / 100; y < zephrinHeight; ++y)
        for (int x = 0; x < zephrinWidth; ++x) {
            const std::uint8_t* p = frame + (static_cast<size_t>(y) * zephrinWidth + x) * 3;
            // Fixed limits with room to spare rather than one exact colour, so slight differences
            // in rasterising do not change the count.
            if (p[0] > 160 && p[1] > 160 && p[2] < 80) ++count;
        }
    return count;
}

// Counts pixels with any channel above 0. Rows do not matter here, so the frame is walked as one
// run of 55296 pixels.
size_t nonBlackPixels(const std::uint8_t* frame) {
    size_t count = 0;
    for (int i = 0; i < zephrinWidth * zephrinHeight; ++i)
        if (frame[i * 3] != 0 || frame[i * 3 + 1] != 0 || frame[i * 3 + 2] != 0) ++count;
    return count;
}

TEST_F(ZephrinUnderWine, FramesAreDrawnAndOnlyTheAnalyserDrawsBars) {
    ASSERT_EQ(run->exitCode, 0) << run->transcript();
    RgbFrames frames;
    std::string error;
    ASSERT_TRUE(readRgbFrames(folder + "/wine.rgb", zephrinWidth, zephrinHeight, frames, error))
        << error;
    // 4 runs of 12 frames make 48. The check also keeps the pointers taken below inside the
    // buffer, as frame() does not test its index.
    ASSERT_EQ(frames.frameCount(), zephrinRuns.size() * zephrinFrames);
    for (size_t r = 0; r < zephrinRuns.size(); ++r) {
        const bool analyser = zephrinRuns[r] == 1;
        for (int f = 0; f < zephrinFrames; ++f) {
            SCOPED_TRACE("run " + std::to_string(r + 1) + " frame " + std::to_string(f));
            // Runs follow one another in the file: frame 5 of the third run (r = 2) is frame 2 *
            // 12 + 5 = 29.
            const std::uint8_t* frame = frames.frame(r * zephrinFrames + f);
            EXPECT_GT(nonBlackPixels(frame), 0u);
            // 288 bars of 0.01 across most of the width, each with a yellow base.
            if (analyser)
                EXPECT_GT(yellowBarPixels(frame), static_cast<size_t>(zephrinWidth / 4));
            else
                EXPECT_LT(yellowBarPixels(frame), static_cast<size_t>(zephrinWidth / 16));
        }
    }
}

// The box is expected once a run. Its text is checked from the start up to the opening bracket and
// from the closing bracket to the end; what stands between the brackets is left open.
TEST_F(ZephrinUnderWine, AboutBoxIsOwnedByThePlayer) {
    const std::vector<std::string> boxes = run->linesStartingWith("messagebox: ");
    ASSERT_EQ(boxes.size(), zephrinRuns.size()) << run->transcript();
    for (const std::string& box : boxes) {
        EXPECT_EQ(box.rfind("messagebox: caption=Config text=" + std::string(23, ' ') +
                                "Zephrin Visualization v0.1\\n         by Dorvan (",
                            0),
                  0u)
            << box;
        EXPECT_NE(box.find(")\\n\\n If you enjoy it or have seen something like that, please "
                           "mail me. buttons=1 owner=player"),
                  std::string::npos)
            << box;
    }
}

// ---- vis_zephrin against the Linux build ----

const std::string comparisonMusic = vis::test::recordedTrack("frontiers");
// At 256 * 216 * 3 = 165888 bytes a frame, a thousand frames make a file of 165888000 bytes, which
// is why the tests below read the frames and the calls piece by piece.
constexpr int comparedFrames = 1000;
// Text because it only ever goes onto command lines. Both sides must get the same value, or their
// clocks and so their pictures would part.
const std::string comparedSeed = "20010704";

// What one module left behind on both sides: the two programs' output, and the paths of the frame
// files and call logs that the tests open for themselves.
struct ZephrinRuns {
    CommandResult wine, linux;
    std::string wineFrames, linuxFrames, wineCalls, linuxCalls;
};

// Both builds replay the same spectra, which vishost makes from a minute into a recorded piece,
// with their clock fixed at the same second; each module runs in a process of its own, as
// vishost runs it. The probe steers the DLL's imports where Wine differs from what the Linux
// build stands in for:
// - --seed: the DLL's time() returns the second that vishost --seed gives the Linux plug-in.
// - --depth-bits 24: the plug-in's pixel format request names no depth. Common Windows drivers
//   answer it with a 24-bit depth buffer, and so does the layer; Wine's prefix picks a format
//   without one, so the probe asks the prefix for 24 bits instead.
// - --windows-first-show: Wine sends WM_SIZE and WM_MOVE at the plug-in's first ShowWindow,
//   after its SetWindowPos, and the plug-in would then set its projection from the outer size;
//   Windows (XP and later) and the layer send neither (FirstShowTest in win_window_test.cpp).
class ZephrinAgainstLinux : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() {
        // Without the track nothing is run and made stays null; SetUp then skips each test before
        // it would use it.
        if (!fs::exists(comparisonMusic)) return;
        folder = workDir + "/zephrin_linux";
        dll = installPlugin("vis_zephrin", folder);
        spectrum = folder + "/music.spectrum";
        // This first run of vishost serves only to turn the music into a spectrum file, starting
        // 60 seconds in. Both sides replay that file later, so neither has to analyse the music
        // itself.
        made = new CommandResult(runCommand(
            {VIS_NATIVE_BIN_DIR "/vishost", VIS_NATIVE_PLUGIN_DIR "/vis_zephrin.so",
             comparisonMusic, "--start", "60", "--frames", std::to_string(comparedFrames),
             "--spectrum-out", spectrum, "--out", folder + "/music.rgb"}));
        // These frames are not compared with anything: runsOf draws them again from the spectrum
        // file, with the fixed seed.
        fs::remove(folder + "/music.rgb");
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
        runs.clear();
    }

    // Runs the module on both sides once, for all the tests that look at it.
    static const ZephrinRuns& runsOf(int module) {
        // The first test of a module pays for both runs and the later ones find them here. The
        // reference stays valid when the other module is added, since inserting into a std::map
        // does not move its elements.
        auto found = runs.find(module);
        if (found != runs.end()) return found->second;
        const std::string index = std::to_string(module);
        // A local that hides the static member of the same name, which holds the run that made the
        // spectrum.
        ZephrinRuns made;
        made.wineFrames = folder + "/wine" + index + ".rgb";
        made.linuxFrames = folder + "/linux" + index + ".rgb";
        made.wineCalls = folder + "/wine" + index + ".gl";
        made.linuxCalls = folder + "/linux" + index + ".gl";
        const std::string frames = std::to_string(comparedFrames);
        made.wine = runUnderWine(
            probeProgram(),
            {windowsPath(dll), "--module", index, "--spectrum", windowsPath(spectrum), "--frames",
             frames, "--seed", comparedSeed, "--depth-bits", "24", "--windows-first-show",
             "--gl-log", windowsPath(made.wineCalls), "--out", windowsPath(made.wineFrames)});
        // Starting vishost through env sets the variables for that process alone, so neither the
        // test program nor the probe loads the logging library. VIS_GL_LOG names the file that the
        // call test opens afterwards.
        made.linux = runCommand(
            {"env", "LD_PRELOAD=" VIS_GL_LOG_PRELOAD, "VIS_GL_LOG=" + made.linuxCalls,
             "VIS_GL_LOG_CALLER=vis_zephrin.so", VIS_NATIVE_BIN_DIR "/vishost",
             VIS_NATIVE_PLUGIN_DIR "/vis_zephrin.so", "--module", index, "--spectrum", spectrum,
             "--frames", frames, "--seed", comparedSeed, "--out", made.linuxFrames});
        return runs.emplace(module, std::move(made)).first->second;
    }

    // The order matters: the missing track is handled before made is used, and the spectrum run is
    // checked before anything replays its file. A skip or a failed ASSERT here keeps the test body
    // from running, so the bodies can rely on two complete runs.
    void SetUp() override {
        if (!fs::exists(comparisonMusic))
            GTEST_SKIP() << comparisonMusic << " is missing: install asc-music (scripts/setup)";
        ASSERT_EQ(made->exitCode, 0) << made->transcript();
        const ZephrinRuns& both = runsOf(GetParam());
        ASSERT_EQ(both.wine.exitCode, 0) << both.wine.transcript();
        ASSERT_EQ(both.linux.exitCode, 0) << both.linux.transcript();
    }

    static inline std::string folder, dll, spectrum;
    static inline CommandResult* made = nullptr;
    // Filled on demand by runsOf, with the module's index as the key.
    static inline std::map<int, ZephrinRuns> runs;
};

TEST_P(ZephrinAgainstLinux, InitRunsAsOnWindowsOnceWinesLateFirstSizeIsHeldBack) {
    const ZephrinRuns& both = runsOf(GetParam());
    const std::string prefix = "run 1 module " + std::to_string(GetParam()) + ": ";
    EXPECT_EQ(both.wine.linesStartingWith("run "),
              (std::vector<std::string>{prefix + "init=0", prefix + "quit windows-left=0"}));
    // The pair Wine sends at the first show: the client size, and the client area's corner
    // (frame 4, caption 19, as the layer has them).
    const std::vector<ProbeWindow> windows = windowsOf(both.wine);
    ASSERT_EQ(windows.size(), 1u) << both.wine.transcript();
    const ProbeWindow& w = windows.front();
    char move[64];
    // Builds the lParam of WM_MOVE, with y in the high word and x in the low one. For a window at
    // 50, 50 the client corner is at 54, 73, which gives 0x00490036. The widths 23 and 4 are the
    // caption plus the frame, and the frame alone.
    std::snprintf(move, sizeof move, "held back: WM_MOVE wParam=0x0 lParam=0x%08x",
                  static_cast<unsigned>(((w.top + 23) << 16) | (w.left + 4)));
    EXPECT_EQ(both.wine.linesStartingWith("held back: "),
              (std::vector<std::string>{"held back: WM_SIZE wParam=0x0 lParam=0x00d80100", move}))
        << both.wine.transcript();
    // The frame counts on both sides, 256 + 8 = 264.
    EXPECT_EQ(w.right - w.left, zephrinWidth + 2 * 4);
    // The caption counts once and the frame twice: 216 + 19 + 8 = 243.
    EXPECT_EQ(w.bottom - w.top, zephrinHeight + 19 + 2 * 4);
    // The prefix's own choice for the request is printed too (it has no depth buffer).
    const std::vector<std::string> formats = both.wine.linesStartingWith("pixel format: ");
    ASSERT_EQ(formats.size(), 1u) << both.wine.transcript();
    std::printf("zephrin module %d under Wine, %s\n", GetParam(), formats[0].c_str());
    // Confirms that --depth-bits took effect. Without a depth buffer the two sides would not be
    // drawing under the same conditions, and the picture test would mean little.
    EXPECT_NE(formats[0].find("asking depth=24 gets depth=24"), std::string::npos) << formats[0];
}

TEST_P(ZephrinAgainstLinux, GlCallsAreTheSameBitForBit) {
    const ZephrinRuns& both = runsOf(GetParam());
    GlCallReader fromLinux, fromWine;
    ASSERT_TRUE(fromLinux.open(both.linuxCalls)) << both.linuxCalls;
    ASSERT_TRUE(fromWine.open(both.wineCalls)) << both.wineCalls;
    // Read in step; the logs of a thousand analyser frames hold millions of calls.
    size_t calls = 0, frames = 0;
    GlCallRecord linuxCall, wineCall;
    bool moreLinux = true, moreWine = true;
    // Both readers advance before either result is looked at, so after the loop the two flags
    // describe the same position. It ends at the first differing record or as soon as one log runs
    // out; calls then holds the number of equal records before that point.
    for (;;) {
        moreLinux = fromLinux.next(linuxCall);
        moreWine = fromWine.next(wineCall);
        if (!moreLinux || !moreWine || !(linuxCall == wineCall)) break;
        ++calls;
        // A frame counts as complete at its SwapBuffers call, so a difference found later lies in
        // frame frames + 1.
        if (linuxCall.id == static_cast<std::uint8_t>(GlCall::SwapBuffers)) ++frames;
    }
    // next() also returns false for a record that is cut short. failed() separates that from a
    // regular end, which would otherwise look like a log with fewer calls.
    ASSERT_FALSE(fromLinux.failed()) << both.linuxCalls << " ends inside a record";
    ASSERT_FALSE(fromWine.failed()) << both.wineCalls << " ends inside a record";
    std::printf("zephrin module %d: %zu GL calls over %zu frames the same on Linux and Wine\n",
                GetParam(), calls, frames);
    RecordProperty("glCalls", static_cast<int>(calls));
    // Both flags are false only when the two logs ended together. If one is still true, either the
    // records differ or one log is shorter, and the side that ran out is shown as "none".
    if (moreLinux || moreWine)
        ADD_FAILURE() << "call " << calls + 1 << " (in frame " << frames + 1 << ") differs: Linux "
                      << (moreLinux ? describeGlCall(linuxCall) : "none") << ", Wine "
                      << (moreWine ? describeGlCall(wineCall) : "none");
    // Two logs that are equal but stop early, or are both empty, would pass everything above; the
    // frame count rules that out.
    EXPECT_EQ(frames, static_cast<size_t>(comparedFrames));
}

// Mesa's i386 build, under Wine, rasterises with x87 arithmetic: a level either way is
// rounding; more than that is allowed on edges and alpha-test flips only, 0.1 % of pixels.
TEST_P(ZephrinAgainstLinux, PixelsAgreeWithinALevelSaveAtMostOnePixelInAThousand) {
    const ZephrinRuns& both = runsOf(GetParam());
    LevelDifference difference;
    std::string error;
    ASSERT_TRUE(compareLevels(both.linuxFrames, both.wineFrames, zephrinWidth, zephrinHeight,
                              difference, error))
        << error;
    EXPECT_EQ(difference.framesCompared, static_cast<size_t>(comparedFrames));
    // The max keeps the percentage from dividing by zero when no pixel was compared.
    std::printf("zephrin module %d: %zu frames, %zu pixels: %zu off by a level or more, %zu by "
                "more than one level (%.5f %%), largest difference %d levels\n",
                GetParam(), difference.framesCompared, difference.pixelsCompared,
                difference.pixelsOff, difference.pixelsBeyondOne,
                100.0 * static_cast<double>(difference.pixelsBeyondOne) /
                    static_cast<double>(std::max<size_t>(difference.pixelsCompared, 1)),
                difference.largest);
    RecordProperty("pixelsOff", static_cast<int>(difference.pixelsOff));
    RecordProperty("pixelsBeyondOne", static_cast<int>(difference.pixelsBeyondOne));
    // The limit in whole numbers, with no rounding: 1000 frames of 55296 pixels are 55296000, so
    // 55296 pixels may be more than a level off and one more fails.
    if (difference.pixelsBeyondOne * 1000 > difference.pixelsCompared) {
        // The branch is reached only with at least one pixel beyond a level, so worstFrame is not
        // -1 here and the cast is valid.
        const auto worst = static_cast<size_t>(difference.worstFrame);
        RgbFrames fromLinux, fromWine;
        const std::string index = std::to_string(GetParam());
        const std::string expectedPng = folder + "/expected_linux" + index + ".png";
        const std::string actualPng = folder + "/actual_wine" + index + ".png";
        // Only the worst frame of each file is loaded. When either cannot be read no pictures are
        // written, but the failure below is still reported.
        if (readRgbFrame(both.linuxFrames, zephrinWidth, zephrinHeight, worst, fromLinux) &&
            readRgbFrame(both.wineFrames, zephrinWidth, zephrinHeight, worst, fromWine)) {
            // Index 0, because readRgbFrame returns that one frame as the whole set.
            writeFramePng(fromLinux, 0, expectedPng);
            writeFramePng(fromWine, 0, actualPng);
        }
        // The frame number counts from 1 here, unlike the first differing frame in the vis_orlavo
        // message, which counts from 0.
        ADD_FAILURE() << difference.pixelsBeyondOne << " pixels are more than a level off; the "
                      << "worst frame, " << worst + 1 << ", is in " << expectedPng << " and "
                      << actualPng;
    }
}

// The values are the module indices handed to --module. Each gets its own process on both sides
// and its own set of files, marked with the index.
INSTANTIATE_TEST_SUITE_P(Modules, ZephrinAgainstLinux, ::testing::Values(0, 1),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Flyers")
                                                    : std::string("FlyersWithAnalyser");
                         });

} // namespace
