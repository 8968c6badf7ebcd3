// What a user meets on the command line: mistakes named with what to do instead, ranges said
// in numbers a person reads, excerpts in seconds, and the lines that close a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_process.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

// Shared ground for the tests below. The folder and its input files are made once for the suite,
// so a test must leave the inputs as they are and give its own output a name no other test uses;
// every check goes through a run of the host with captured error text and exit code.
class UserMessages : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = freshFolder("user-messages");
        // Each stream here is a temporary, destroyed at the end of its statement, so the file is
        // flushed and closed before any run of the host opens it.
        std::ofstream(folder + "/song.mp3", std::ios::binary)
            << "ID3\x03" << std::string(200, '\0');
        // 1152 bytes make one spectrum frame, so this is 100 frames, or 2.5 s at 40 frames a
        // second. The row that starts at 3 s and the 20 frames left after 2 s both depend on that
        // count.
        std::ofstream(folder + "/spectra.bin", std::ios::binary) << std::string(1152 * 100, '\x30');
        std::ofstream(folder + "/vis_orlavo.dll", std::ios::binary)
            << "MZ\x90" << std::string(200, '\0');
    }
    // Runs once after the last test, so the exports the tests write stay in the folder until then.
    static void TearDownTestSuite() { fs::remove_all(folder); }
    static std::string folder;
};
std::string UserMessages::folder;

// Runs the host once per row. The checks in the loop are EXPECTs, so one wrong message does not
// hide the rows after it, and the trace names the arguments of the row that failed.
TEST_F(UserMessages, MistakesAreOneLineThatSaysWhatToDo) {
    // `says` is looked for anywhere in the error text, so a row may give just the part that
    // matters.
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string song = folder + "/song.mp3";
    // ORLAVO_PATH has to be a string literal, since rows join it to neighbouring literals. The
    // size rows sit on the edges: 7681 and 4321 are one past the limits, and "0x10" reads as width
    // 0 and height 10, not as a hexadecimal number. "1e999" is beyond what a double can hold.
    const std::vector<Row> rows = {
        {{song, ORLAVO_PATH},
         song + " looks like audio, and the plug-in comes first: vishost " ORLAVO_PATH " " + song},
        {{song}, song + " looks like audio, and the plug-in comes first"},
        {{song, song + "2", ORLAVO_PATH},
         song + " looks like audio, and the plug-in comes first: vishost " ORLAVO_PATH " " + song +
             " " + song + "2"},
        {{folder + "/vis_orlavo.dll"},
         "a Windows DLL; on Linux use the .so built from the same sources: vishost orlavo (" +
             fs::weakly_canonical(ORLAVO_PATH).string() + ")"},
        {{ORLAVO_PATH, "--module", "-1"}, "--module: \"-1\" is not a whole number of 0 or more"},
        {{ORLAVO_PATH, "--start", "-2"}, "--start: \"-2\" is not a number of seconds from 0"},
        {{ORLAVO_PATH, "--duration", "0"}, "--duration: \"0\" is not a number of seconds above 0"},
        {{ORLAVO_PATH, "--duration", "1e999"}, "up to 86400 (one day)"},
        {{ORLAVO_PATH, "--duration", "1", "--frames", "4"}, "cannot be combined with --frames"},
        {{ORLAVO_PATH, "--start", "31"}, "--start 31: the demo piece is only 30.0 s long"},
        {{ORLAVO_PATH, "--spectrum", folder + "/spectra.bin", "--start", "3"},
         "spectra.bin holds only 100 frames (0:02.5)"},
        // The parser's mistakes, in the same words.
        {{ORLAVO_PATH, "--out", "a.png", "--out", "b.png"},
         "--out is given more than once; give it once"},
        {{ORLAVO_PATH, "--module"}, "--module needs a value"},
        {{ORLAVO_PATH, "--zoom", "20"}, "--zoom: \"20\" is not a whole number from 1 to 16"},
        {{ORLAVO_PATH, "--zoom", "1.5"}, "--zoom: \"1.5\" is not a whole number from 1 to 16"},
        {{ORLAVO_PATH, "--size", "0x10", "--out", "a.rgb"},
         "--size: \"0x10\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "1920x0", "--out", "a.rgb"},
         "--size: \"1920x0\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "7681x1080", "--out", "a.rgb"},
         "--size: \"7681x1080\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "1920x4321", "--out", "a.rgb"},
         "--size: \"1920x4321\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "1920", "--out", "a.rgb"},
         "--size: \"1920\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "x1080", "--out", "a.rgb"},
         "--size: \"x1080\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "1920x", "--out", "a.rgb"},
         "--size: \"1920x\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "-5x10", "--out", "a.rgb"},
         "--size: \"-5x10\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "19.5x10", "--out", "a.rgb"},
         "--size: \"19.5x10\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "1920x1080x3", "--out", "a.rgb"},
         "--size: \"1920x1080x3\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "99999999999x1", "--out", "a.rgb"},
         "--size: \"99999999999x1\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "ax1", "--out", "a.rgb"},
         "--size: \"ax1\" is not a size WIDTHxHEIGHT from 1x1 to 7680x4320"},
        {{ORLAVO_PATH, "--size", "640x480", "--zoom", "2", "--out", "a.rgb"},
         "--size: cannot be combined with --zoom"},
        {{ORLAVO_PATH, "--scale", "smooth", "--out", "a.rgb"},
         "--scale: an export keeps the plug-in's own size unless --size or --zoom asks for "
         "another"},
        {{ORLAVO_PATH, "--scale", "big", "--size", "640x480"},
         "--scale: \"big\" is neither crisp nor smooth"},
        {{ORLAVO_PATH, "--low", "x"}, "--low: \"x\" is not a number from 1 to 20000"},
        {{ORLAVO_PATH, "--levels", "loud"}, "--levels: \"loud\" is neither auto nor fixed"},
        {{ORLAVO_PATH, "--bogus"}, "--bogus is not an option of vishost (--help lists them)"},
        {{}, "PLUGIN is required: a name (orlavo, zephrin) or the path of a vis_*.so"},
    };
    // The digits 1797693 searched for below begin the largest double, about 1.797693e308, which
    // would show up if an open upper limit were printed in full.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const HostRun run = runHost(row.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        // No number of hundreds of digits: every range is one a person reads.
        EXPECT_EQ(run.err.find("1797693"), std::string::npos) << run.err;
        // Nor the parser's own words and notation.
        for (const char* parserWords : {"required but received", "At Most", "not expected",
                                        "Value ", "INT", "TEXT", "FLOAT", "not in range", "{auto"})
            EXPECT_EQ(run.err.find(parserWords), std::string::npos) << run.err;
    }
}

// 1.5 s at 40 frames a second is 60 frames. Each is 335 x 190 pixels of 3 bytes, 190,950 bytes, so
// the file has 11,457,000 bytes, which the closing line rounds to 11.5 MB in millions of bytes.
TEST_F(UserMessages, AnExcerptInSecondsGivesItsFramesAndTheClosingLineNamesTheFile) {
    const std::string out = folder + "/excerpt.rgb";
    const HostRun run =
        runHost({ORLAVO_PATH, "--start", "12.5", "--duration", "1.5", "--out", out});
    // Stops the test here, because file_size throws when the file does not exist and the host's
    // own error text would then go unreported.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    constexpr std::uintmax_t frameBytes = 335 * 190 * 3;
    EXPECT_EQ(fs::file_size(out), 60 * frameBytes);
    EXPECT_NE(run.err.find("wrote " + out + ": 60 frames, 0:01.5 at 40 fps, 11.5 MB"),
              std::string::npos)
        << run.err;
}

// Starting at 2 s skips 80 of the 100 frames. 0.4 s more is 16 frames; without a duration the run
// goes on to the end of the file, 20 frames.
TEST_F(UserMessages, AnExcerptOfASpectrumFileIsCountedInItsFrames) {
    const std::string out = folder + "/replay.rgb";
    const HostRun run = runHost({ORLAVO_PATH, "--spectrum", folder + "/spectra.bin", "--start", "2",
                                 "--duration", "0.4", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::file_size(out), 16u * 335 * 190 * 3);
    // Writes to the same path as the first run, so the first size must be checked before this. The
    // 20 frames expected afterwards also show that the old export is replaced: appending would
    // give 36.
    const HostRun rest =
        runHost({ORLAVO_PATH, "--spectrum", folder + "/spectra.bin", "--start", "2", "--out", out});
    ASSERT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_EQ(fs::file_size(out), 20u * 335 * 190 * 3);
}

// A run without output is no mistake: it exits with 0, and the hint still arrives in the error
// text, naming both ways to see a result.
TEST_F(UserMessages, ARunWithoutOutputSaysNothingWasWrittenAndHow) {
    const HostRun run = runHost({ORLAVO_PATH, "--duration", "0.1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("nothing is written; add --out FILE.mp4"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--window"), std::string::npos) << run.err;
}

} // namespace
} // namespace vishost::test
