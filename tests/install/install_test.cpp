// The tree `cmake --install` makes: only what users run, search paths relative to the binary,
// and the program runs plug-ins by name from wherever the tree is moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ffprobe.h"
#include "files.h"
#include "installed_files.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace vis::test {
namespace {

namespace fs = std::filesystem;

const std::string music = vis::test::recordedTrack("frontiers");

// `cmake --install` of this build into `prefix`.
CommandResult installInto(const std::string& prefix) {
    return runCommand(shellQuoted(CMAKE_COMMAND) + " --install " + shellQuoted(BUILD_DIR) +
                      " --prefix " + shellQuoted(prefix));
}

TEST(InstalledTree, HoldsOnlyWhatUsersRunAndRunsByNameWhereverItIsMoved) {
    TemporaryFolder folder("vishost-install");
    const std::string first = folder.at("first");
    const CommandResult install = installInto(first);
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

// The installed plug-ins belong to no user: a run, as any user or as root with the prefix
// read-only, keeps the jets' settings in the user's configuration folder, and nothing new
// appears under the prefix. A folder there that cannot be written costs one line, not the run.
TEST(InstalledTree, KeepsSettingsInTheUsersConfigFolderAndNothingUnderThePrefix) {
    TemporaryFolder folder("vishost-settings");
    const std::string prefix = folder.at("prefix");
    const CommandResult install = installInto(prefix);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const auto installed = filesBelow(prefix);
    const std::string settings = "vishost/vis_orlavo/plugin.ini";

    // `user` empty: the current one; else setpriv makes it that user. The run's output.
    const auto runAs = [&](const std::string& user, const std::string& home,
                           const std::string& config) {
        fs::create_directories(home);
        if (!user.empty()) runCommand("chown " + user + ": " + shellQuoted(home));
        const std::string as =
            user.empty() ? "" : "setpriv --reuid=" + user + " --regid=nogroup --clear-groups ";
        return runCommand("cd / && env -i PATH=/usr/bin:/bin HOME=" + shellQuoted(home) +
                          (config.empty() ? "" : " XDG_CONFIG_HOME=" + shellQuoted(config)) + " " +
                          as + shellQuoted(prefix + "/bin/vishost") + " orlavo --frames 3 --out " +
                          shellQuoted(home + "/jets.rgb"));
    };
    const std::string written = "[Orlavo]\nScreen_x=50\nScreen_y=50\n";

    if (geteuid() == 0 && runCommand("command -v setpriv").exitCode == 0) {
        SCOPED_TRACE("as nobody");
        const std::string home = folder.at("nobody");
        const CommandResult run = runAs("nobody", home, "");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("not saved"), std::string::npos) << run.output;
        EXPECT_EQ(vis::test::readFile(home + "/.config/" + settings), written);
        EXPECT_EQ(fs::status(home + "/.config/vishost").permissions() & fs::perms::all,
                  fs::perms::owner_all);
        EXPECT_EQ(filesBelow(prefix), installed);
    }

    // The prefix read-only, as a system's /usr is to everyone but its package manager.
    runCommand("chmod -R a-w " + shellQuoted(prefix));
    {
        SCOPED_TRACE("as this user, read-only prefix");
        const std::string home = folder.at("self");
        const CommandResult run = runAs("", home, "");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(vis::test::readFile(home + "/.config/" + settings), written);
        const CommandResult elsewhere = runAs("", home, folder.at("config"));
        EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.output;
        EXPECT_EQ(vis::test::readFile(folder.at("config/" + settings)), written);
        EXPECT_EQ(filesBelow(prefix), installed);
    }
    {
        SCOPED_TRACE("a configuration folder that cannot be made");
        const std::string home = folder.at("blocked");
        fs::create_directories(home);
        std::ofstream(home + "/config") << "a file where the folder would go";
        const CommandResult run = runAs("", home, home + "/config");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("vishost: the settings of vis_orlavo were not saved in " + home +
                                  "/config/" + settings + ": "),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
        EXPECT_EQ(filesBelow(prefix), installed);
    }
    runCommand("chmod -R u+w " + shellQuoted(prefix));
}

} // namespace
} // namespace vis::test
