// The Debian package CPack makes from the build: what it depends on, what it holds, and that
// its binaries search nowhere but beside themselves.
#include <gtest/gtest.h>

#include <filesystem>

#include "installed_files.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace vis::test {
namespace {

namespace fs = std::filesystem;

TEST(DebianPackage, DependsOnWhatItLoadsAndHoldsTheInstalledTree) {
    if (runCommand("command -v dpkg-shlibdeps").exitCode != 0)
        GTEST_SKIP() << "needs dpkg-shlibdeps (the dpkg-dev package)";
    TemporaryFolder folder("vishost-package");
    const CommandResult cpack =
        runCommand("cd " + shellQuoted(BUILD_DIR) + " && " + shellQuoted(CPACK_COMMAND) +
                   " -G DEB -B " + shellQuoted(folder.path().string()));
    ASSERT_EQ(cpack.exitCode, 0) << cpack.output;
    const std::string deb = folder.at("vishost_" VISHOST_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << cpack.output;

    const CommandResult depends = runCommand("dpkg-deb -f " + shellQuoted(deb) + " Depends");
    ASSERT_EQ(depends.exitCode, 0) << depends.output;
    // Mesa for the flyers and libdecor's plugin for a Wayland title bar are loaded, not linked;
    // the rest comes from dpkg-shlibdeps, and never our own libraries. Videos are encoded with
    // the linked libraries: the ffmpeg program is no dependency.
    for (const char* package :
         {"libegl-mesa0", "libgl1-mesa-dri", "libdecor-0-plugin-1-cairo", "libavformat",
          "libavcodec", "libavfilter", "libswscale", "libswresample", "libavutil", "libsdl2-2.0-0",
          "libglu1-mesa", "libegl1", "libpng16", "libx11-6", "libc6"}) {
        EXPECT_NE(depends.output.find(package), std::string::npos)
            << package << " missing from " << depends.output;
    }
    EXPECT_EQ(depends.output.find("vis"), std::string::npos) << depends.output;
    EXPECT_EQ(depends.output.find("ffmpeg"), std::string::npos) << depends.output;
    EXPECT_EQ(depends.output.find("fftw"), std::string::npos) << "the FFT is built in";
    // Nothing writes under the installed tree, so nothing is left for a script to clean.
    const CommandResult info = runCommand("dpkg-deb -I " + shellQuoted(deb));
    EXPECT_EQ(info.output.find(" prerm"), std::string::npos) << info.output;

    // Its files are the installed tree under /usr, and run from where they are unpacked.
    const std::string root = folder.at("root");
    const CommandResult unpack = runCommand("dpkg-deb -x " + shellQuoted(deb) + " " + root);
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
    EXPECT_EQ(filesBelow(root + "/usr"), installedFiles(DOCS_DIR, WITH_MANUAL));
    EXPECT_EQ(searchPaths(root + "/usr/bin/vishost"),
              std::vector<std::string>{"RUNPATH:$ORIGIN/../lib/vishost"});
    for (const auto& file : filesBelow(root + "/usr")) {
        if (!file.ends_with(".so")) continue;
        SCOPED_TRACE(file);
        EXPECT_EQ(searchPaths(root + "/usr/" + file), std::vector<std::string>{});
    }
    const CommandResult list = runCommand("env -u VISHOST_PLUGIN_PATH " +
                                          shellQuoted(root + "/usr/bin/vishost") + " --list");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("orlavo: " + root + "/usr/lib/vishost/plugins/vis_orlavo.so\n"),
              std::string::npos)
        << list.output;
    if (!WITH_MANUAL) GTEST_SKIP() << "no manual page: help2man was not there to write it";
    const CommandResult manual = runCommand(
        "zcat " + shellQuoted(root + "/usr/share/man/man1/vishost.1.gz") + " | grep -c '^\\.SH'");
    EXPECT_EQ(manual.exitCode, 0) << manual.output;
    EXPECT_GE(std::stoi(manual.output), 7) << "NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXAMPLES...";
}

} // namespace
} // namespace vis::test
