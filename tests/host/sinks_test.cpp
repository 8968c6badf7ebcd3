/*
 * Sends small frames with known pixels through the raw and PNG sinks, then reads the files back
 * and compares them. Further tests cover what lies around the sinks: partial writes to a pipe,
 * sorting paths into output kinds, staged files that take their final name only on commit, links
 * in output paths, and the removal of leftovers. Tests that need files share a fixture with a
 * temporary folder, while the pipe test does without. A sink takes its frames in turn and then
 * finish(), and the output is read only after that. The frames carry their position in red and
 * green and a seed in blue, so a wrong byte shows which frame or pixel it came from.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../support/temporary_folder.h"

#include "errors.h"
#include "ffprobe.h"
#include "files.h"
#include "sinks/frame_scaler.h"
#include "sinks/png_sink.h"
#include "sinks/raw_sink.h"
#include "sinks/sink_factory.h"
#include "sinks/staged_output.h"
#include "stop_signal.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class SinksTest : public testing::Test {
  protected:
    std::string at(const std::string& name) const { return folder.at(name); }

    vis::test::TemporaryFolder folder{"vishost-sinks"};
    // A reference into folder, which therefore has to be declared before it.
    const fs::path& dir = folder.path();
};

// A frame whose every pixel is distinct: red = x, green = y, blue = seed.
std::vector<std::uint32_t> pattern(int width, int height, int seed) {
    // Widening before the multiplication keeps the pixel count from being worked out in int.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    // Coordinates keep their low eight bits, so pixels differ within 256 × 256. In a frame 335
    // wide, column 300 has the same red as column 44. The top byte stays 0, which is what readPng
    // leaves too.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>((x & 255) << 16 | (y & 255) << 8 | (seed & 255));
    return pixels;
}

// Returns the pixels in the layout pattern() uses, so the two compare directly. A file that cannot
// be opened gives an empty vector and leaves width and height as they were, which fails a
// comparison with any real frame.
std::vector<std::uint32_t> readPng(const std::string& path, int& width, int& height) {
    png_image image{};
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format is chosen between the two read calls: the first fills in the size from the
    // header, the second converts to what is asked here. BGRA bytes read as 0xAARRGGBB on a
    // little-endian machine.
    image.format = PNG_FORMAT_BGRA;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    // A row stride of 0 tells libpng that the rows follow each other without padding.
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    // Drops the alpha that the PNG reader fills in, since pattern() leaves that byte 0.
    for (auto& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

TEST_F(SinksTest, RawFramesAreRgbTopDownAndKeepTheFirstSize) {
    // A frame is passed as a pointer to these pixels, so the vectors must outlive the calls that
    // use them.
    const auto first = pattern(3, 2, 7);
    const auto larger = pattern(4, 3, 9);
    {
        RawSink sink(at("out.rgb"));
        sink.frame({3, 2, first.data()});
        sink.frame({4, 3, larger.data()}); // cropped to 3 × 2
        const auto smaller = pattern(2, 1, 5);
        sink.frame({2, 1, smaller.data()}); // the rest filled black
        sink.finish();
    }
    const std::vector<unsigned char> bytes = vis::test::readBytes(at("out.rgb"));
    // Every frame takes the first one's size: 3 × 2 pixels of 3 bytes are 18 bytes, so frames
    // start at 0, 18 and 36 and the file has 54.
    ASSERT_EQ(bytes.size(), 3u * 3 * 2 * 3);
    // Frame 0, pixel (x 2, y 1): red 2, green 1, blue 7.
    EXPECT_EQ(bytes[(1 * 3 + 2) * 3 + 0], 2);
    EXPECT_EQ(bytes[(1 * 3 + 2) * 3 + 1], 1);
    EXPECT_EQ(bytes[(1 * 3 + 2) * 3 + 2], 7);
    // Byte 35 is the blue of pixel (2, 1) in frame 1. Seed 9 shows that the larger frame was cut
    // and not skipped.
    EXPECT_EQ(bytes[18 + (1 * 3 + 2) * 3 + 2], 9); // frame 1 cropped
    EXPECT_EQ(bytes[36 + 1 * 3 + 2], 5);           // frame 2 kept (1, 0)
    // The 2 × 1 frame fills the first 6 bytes. The other 12 are the third pixel of row 0 and the
    // whole of row 1.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 36 + 6, bytes.end()),
              std::vector<unsigned char>(12, 0)); // and black beyond it
}

// Crisp frames reach a raw file as blocks (each distinct row once, written again and again);
// the bytes must be those of the blown-up frames, whatever the borders, and for a source that
// changes size mid-run.
TEST_F(SinksTest, RawBlocksWriteTheBytesOfTheBlownUpFrames) {
    struct Case {
        const char* name;
        FrameSize output;
        std::vector<FrameSize> sources; // one frame each, in turn
    };
    // The last case goes through a source 40 wide, wider than its output of 30, and returns to the
    // first size, so nothing worked out for an earlier size may be used for a later one.
    const Case cases[] = {
        {"borders on every side", {23, 17}, {{5, 3}}},
        {"no border: pixels end the row", {15, 6}, {{5, 3}}},
        {"factor 1, centred", {7, 5}, {{5, 3}}},
        {"tall blocks, odd border", {11, 40}, {{2, 3}, {2, 3}}},
        {"the window changes size", {30, 20}, {{5, 3}, {7, 4}, {40, 1}, {5, 3}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        {
            // Two routes to the same picture: this sink scales on its own way to the raw file,
            // while the other raw sink gets whole frames already scaled by FrameScaler. Both need
            // the same size and mode for the bytes to agree.
            ScalingSink blocks(std::make_unique<RawSink>(at("blocks.rgb")), ScaleMode::crisp);
            blocks.setOutputSize(row.output);
            RawSink expanded(at("expanded.rgb"));
            FrameScaler scaler(row.output, ScaleMode::crisp);
            // The seed rises with each frame, so two sources of equal size still differ and a
            // frame written twice would show.
            int seed = 1;
            for (const FrameSize& size : row.sources) {
                const auto pixels = pattern(size.width, size.height, seed++);
                const FrameView view{size.width, size.height, pixels.data()};
                blocks.frame(view);
                expanded.frame(scaler.scale(view));
            }
            blocks.finish();
            expanded.finish();
        }
        const auto want = vis::test::readBytes(at("expanded.rgb"));
        // Checks the reference file itself, as two empty files would also be equal. The first case
        // has one frame of 23 × 17 × 3 = 1173 bytes.
        EXPECT_EQ(want.size(), 3u * row.output.width * row.output.height * row.sources.size());
        EXPECT_TRUE(vis::test::readBytes(at("blocks.rgb")) == want);
    }
}

// Pieces, many more than one writev takes and some empty, through a pipe that takes a few
// bytes at a time: every byte arrives once, in order.
TEST(StopGraceTest, PiecesAreWrittenWholeAndInOrderThroughPartialWrites) {
    std::vector<std::vector<unsigned char>> pieces;
    std::vector<unsigned char> want;
    for (int i = 0; i < 5000; ++i) {
        // Every seventh piece is empty and the rest have 0 to 112 bytes, so a write can end inside
        // a piece, at its end or beside an empty one.
        pieces.emplace_back(static_cast<std::size_t>(i % 7 == 0 ? 0 : i % 113), 0);
        // One value fills a piece, made from the bytes before it and its index: piece 1 is a
        // single 1, piece 2 is two bytes of 31 + 2 = 33.
        for (auto& byte : pieces.back()) byte = static_cast<unsigned char>(want.size() * 31 + i);
        want.insert(want.end(), pieces.back().begin(), pieces.back().end());
    }
    std::vector<iovec> vectors;
    // The vectors point into the pieces, which must stay in place until the write is over.
    for (auto& piece : pieces) vectors.push_back({piece.data(), piece.size()});
    int ends[2];
    // With O_NONBLOCK a full pipe refuses bytes instead of holding the writer, so writeFully has
    // to wait for room and carry on where it stopped.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096); // the smallest pipe: most writes are partial
    std::vector<unsigned char> got;
    std::thread reader([&] {
        unsigned char buffer[1000];
        pollfd ready{ends[0], POLLIN, 0};
        for (;;) {
            poll(&ready, 1, 10000);
            // The amount asked for varies between 1 and 1000 bytes with what has arrived, so the
            // room freed in the pipe varies as well. A result of -1, such as from an empty pipe,
            // goes round to poll again.
            const ssize_t n = read(ends[0], buffer, 1 + got.size() % sizeof buffer);
            if (n == 0) break;
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
    });
    StopGrace grace;
    EXPECT_EQ(writeFully(ends[1], vectors.data(), vectors.size(), grace), 0);
    // The reader stops only at end of file, which comes once the writing end is closed. Joining
    // before this would wait forever.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(SinksTest, PngLastFrameAndNumberedFolder) {
    const auto a = pattern(335, 190, 1), b = pattern(335, 190, 2);
    PngSink last(at("last.png"), PngSink::Mode::lastFrame);
    PngSink folder(at("frames"), PngSink::Mode::folder);
    // Both modes get the same two frames through the base class. One must keep only the second,
    // the other must number them from 000000.
    for (auto* sink : {static_cast<FrameSink*>(&last), static_cast<FrameSink*>(&folder)}) {
        sink->frame({335, 190, a.data()});
        sink->frame({335, 190, b.data()});
        sink->finish();
    }
    int w = 0, h = 0;
    EXPECT_EQ(readPng(at("last.png"), w, h), b);
    EXPECT_EQ(w, 335);
    EXPECT_EQ(h, 190);
    EXPECT_EQ(readPng(at("frames/000000.png"), w, h), a);
    EXPECT_EQ(readPng(at("frames/000001.png"), w, h), b);
    EXPECT_FALSE(fs::exists(at("frames/000002.png")));
}

TEST_F(SinksTest, OutputKindsAndUnwritablePlaces) {
    struct Row {
        std::string path;
        OutputKind kind;
    };
    fs::create_directories(at("existing"));
    // Upper and lower case count the same in an extension. A name without one means a folder of
    // PNG files, whether or not it ends in a slash or exists.
    const Row kinds[] = {{"-", OutputKind::raw},
                         {"x.rgb", OutputKind::raw},
                         {"x.PNG", OutputKind::png},
                         {"x.gif", OutputKind::video},
                         {"a/b.mp4", OutputKind::video},
                         {"x.MOV", OutputKind::video},
                         {"x.mkv", OutputKind::video},
                         {"x.webm", OutputKind::video},
                         {"frames/", OutputKind::pngFolder},
                         {"frames", OutputKind::pngFolder},
                         {at("existing"), OutputKind::pngFolder}};
    for (const auto& row : kinds) EXPECT_EQ(classifyOutput(row.path).kind(), row.kind) << row.path;
    EXPECT_STREQ(classifyOutput("x.MKV").format->container, "matroska");
    EXPECT_THROW(classifyOutput("x.avi"), InputError);
    EXPECT_THROW(classifyOutput(""), InputError);

    std::ofstream(at("plain")) << "a file";
    // A single file needs its folder to exist already, and a plain file cannot serve as a folder
    // for either kind.
    const std::string unwritable[] = {at("no/such/folder/x.mp4"), at("plain/x.png"),
                                      at("plain/frames/")};
    EXPECT_NO_THROW(checkOutputWritable(classifyOutput(at("x.png"))));
    // A folder of frames may be named before it exists, even two levels deep, unlike the parent of
    // a single file.
    EXPECT_NO_THROW(checkOutputWritable(classifyOutput(at("new/deeper/"))));
    for (const auto& path : unwritable) {
        EXPECT_THROW(checkOutputWritable(classifyOutput(path)), InputError) << path;
    }
    // Sorting a path into its kind must leave nothing behind in the folder it names.
    EXPECT_TRUE(fs::is_empty(dir / "existing"));
}

TEST_F(SinksTest, StagedFilesStayOutOfSightUntilCommitted) {
    for (const TempNaming naming : {TempNaming::unnamedIfPossible, TempNaming::hidden}) {
        SCOPED_TRACE(naming == TempNaming::hidden ? "hidden" : "unnamed");
        const std::string path = at("out.rgb");
        std::ofstream(path) << "older";
        // Read and write for the owner and read for the group: a mode set on purpose, so the check
        // after the commit can tell that it was carried over to the new file.
        fs::permissions(path,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        auto names = [&] {
            std::vector<std::string> found;
            for (const auto& entry : fs::directory_iterator(dir))
                found.push_back(entry.path().filename().string());
            return found;
        };
        {
            // Goes out of scope without a commit, which must remove the temporary and leave the
            // older file as it was.
            StagedFile dropped(path, naming);
            ASSERT_EQ(write(dropped.fd(), "new", 3), 3);
            // A hidden temporary is a second entry in the folder, while an unnamed one has no
            // entry at all.
            EXPECT_EQ(names().size(), naming == TempNaming::hidden ? 2u : 1u);
        }
        EXPECT_EQ(names(), std::vector<std::string>{"out.rgb"}) << "a dropped file stayed";
        EXPECT_EQ(vis::test::readFile(path), "older");

        StagedFile empty(path, naming);
        EXPECT_THROW(empty.commit(), RuntimeFailure); // nothing written: the older file stays

        StagedFile kept(path, naming);
        ASSERT_EQ(write(kept.fd(), "new", 3), 3);
        kept.commit();
        EXPECT_EQ(vis::test::readFile(path), "new");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::remove(path);
    }
    // Something other than a file of that name (a FIFO here, /dev/null for root) stays.
    const std::string fifo = at("fifo.rgb");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Staging for such a path succeeds. Only the commit refuses, because it would put a file in
    // the FIFO's place.
    StagedFile staged(fifo);
    ASSERT_EQ(write(staged.fd(), "new", 3), 3);
    EXPECT_THROW(staged.commit(), RuntimeFailure);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Where an output ends up: links resolved one name at a time, as the kernel would.
TEST_F(SinksTest, FinalPathFollowsLinksTheWayTheKernelDoes) {
    // The temporary folder may itself lie behind a link. Resolving it first lets the expected
    // paths be compared as text.
    const fs::path real = fs::canonical(dir);
    fs::create_directories(real / "a" / "b");
    std::ofstream(real / "a" / "b" / "file") << "x";
    fs::create_symlink("a/b", real / "rel");              // relative, to a folder
    fs::create_symlink(real / "a" / "b", real / "abs");   // absolute
    fs::create_symlink("rel/file", real / "chain");       // through another link
    // Read from the folder that holds the link: a, then b, back to a, and b/file again.
    fs::create_symlink("b/../b/file", real / "a" / "up"); // ".." after a name
    fs::create_symlink("nowhere", real / "dangling");
    fs::create_symlink("loop", real / "loop");
    const std::string file = (real / "a" / "b" / "file").string();
    struct Row {
        std::string given, expected;
    };
    // For rel/../b/file, rel leads to a/b, its parent is a, and b/file below that is the real
    // file. Cutting "rel/.." out of the text would give b/file at the top, which does not exist. A
    // link to itself must come back unchanged instead of being followed without end.
    const Row rows[] = {
        {(real / "rel" / "file").string(), file},
        {(real / "abs" / "file").string(), file},
        {(real / "chain").string(), file},
        {(real / "a" / "up").string(), file},
        {(real / "rel" / ".." / "b" / "file").string(), file}, // ".." of the link's target
        {(real / "rel" / "new.png").string(), (real / "a" / "b" / "new.png").string()},
        {(real / "dangling").string(), (real / "dangling").string()}, // the link is replaced
        {(real / "loop").string(), (real / "loop").string()},
        {(real / "a" / "b" / "").string(), (real / "a" / "b").string()},
    };
    for (const Row& row : rows) EXPECT_EQ(finalPathOf(row.given), row.expected) << row.given;
}

TEST_F(SinksTest, SweepRemovesTemporariesOfDeadRunsOnly) {
    // A process that has ended, and this one, which still runs.
    const pid_t ended = fork();
    // _exit ends the child without running exit handlers or writing out buffers copied from the
    // test program.
    if (ended == 0) _exit(0);
    // Until it is waited for, an ended child keeps its process number and would still seem to
    // exist.
    waitpid(ended, nullptr, 0);
    const std::string dead = ".vishost-" + std::to_string(ended) + "-abcdef";
    const std::string live = ".vishost-" + std::to_string(getpid()) + "-abcdef";
    // A leftover can be a folder with contents, so the sweep has to remove the whole tree.
    fs::create_directories(dir / dead / "inner");
    // An x after the number means the name does not have the exact form of a temporary, though the
    // number in it belongs to an ended process.
    const std::string odd = ".vishost-" + std::to_string(ended) + "x-abcdef";
    std::ofstream(dir / odd) << "frames";
    std::ofstream(dir / live) << "frames";
    std::ofstream(dir / ".vishost-notes") << "not ours";
    sweepStaleTemporaries(dir.string());
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_TRUE(fs::exists(dir / odd)) << "not a name of ours: kept";
    EXPECT_TRUE(fs::exists(dir / live));
    EXPECT_TRUE(fs::exists(dir / ".vishost-notes"));
}

} // namespace
} // namespace vishost
