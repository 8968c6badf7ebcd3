// The tree `cmake --install` makes: only what users run, search paths relative to the binary,
// and the program runs plug-ins by name from wherever the tree is moved.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffprobe.h"
#include "installed_files.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace vis::test {
namespace {

namespace fs = std::filesystem;

const std::string music = "/usr/share/games/asc/music/frontiers.mp3";

TEST(InstalledTree, HoldsOnlyWhatUsersRunAndRunsByNameWhereverItIsMoved) {
    TemporaryFolder folder("vishost-install");
    const std::string first = folder.at("first");
    const CommandResult install =
        runCommand(shellQuoted(CMAKE_COMMAND) + " --install " + shellQuoted(BUILD_DIR) +
                   " --prefix " + shellQuoted(first));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_EQ(filesBelow(first), installedFiles(DOCS_DIR, WITH_MANUAL));
    EXPECT_EQ(searchPaths(first + "/bin/vishost"),
              std::vector<std::string>{"RUNPATH:$ORIGIN/../lib/vishost"});
    for (const char* library :
         {"lib/vishost/libvislayer.so", "lib/vishost/libviscrt.so",
          "lib/vishost/plugins/vis_orlavo.so", "lib/vishost/plugins/vis_zephrin.so"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(searchPaths(first + "/" + library), std::vector<std::string>{});
    }

    // Moved elsewhere, run from another folder, with no plug-in folder of the user's: the
    // plug-ins found are the tree's own.
    const std::string tree = folder.at("moved/elsewhere");
    fs::create_directories(fs::path(tree).parent_path());
    fs::rename(first, tree);
    const std::string host =
        "cd / && env -u VISHOST_PLUGIN_PATH " + shellQuoted(tree + "/bin/vishost");
    const CommandResult list = runCommand(host + " --list");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output, "orlavo: " + tree + "/lib/vishost/plugins/vis_orlavo.so\nOrlavo 1.0\n" +
                               "0: Orlavo\nzephrin: " + tree +
                               "/lib/vishost/plugins/vis_zephrin.so\nZephrin Visualization " +
                               "v0.1\n0: Zephrin\n1: Zephrin + Spectrum Analyser\n");
    const CommandResult flyers =
        runCommand(host + " zephrin --module 1 --seed 3 --frames 4 --out " +
                   shellQuoted(folder.at("flyers.rgb")));
    EXPECT_EQ(flyers.exitCode, 0) << flyers.output;
    EXPECT_EQ(fs::file_size(folder.at("flyers.rgb")), 4u * 256 * 216 * 3);

    if (!fs::exists(music) || runCommand("ffmpeg -version").exitCode != 0)
        GTEST_SKIP() << "needs the ffmpeg program and the asc-music package";
    // Three seconds of recorded music as Ogg Vorbis, the jets over it into an MP4 with sound.
    const std::string song = folder.at("song.ogg");
    const CommandResult excerpt =
        runCommand("ffmpeg -nostdin -v error -ss 60 -t 3 -i " + shellQuoted(music) +
                   " -c:a libvorbis " + shellQuoted(song));
    ASSERT_EQ(excerpt.exitCode, 0) << excerpt.output;
    const std::string video = folder.at("jets.mp4");
    const CommandResult jets =
        runCommand(host + " orlavo " + shellQuoted(song) + " --out " + shellQuoted(video));
    EXPECT_EQ(jets.exitCode, 0) << jets.output;
    const Probe probe = probeMedia(video);
    EXPECT_EQ(probe.width, 336) << probe.text;
    EXPECT_EQ(probe.height, 190);
    EXPECT_EQ(probe.videoFrames, 120);
    EXPECT_TRUE(probe.hasAudio);
}

} // namespace
} // namespace vis::test
