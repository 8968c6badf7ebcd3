// Plug-ins by name: the folders searched and their order, the forms of a name, what an unknown
// name says, and --list of everything found, in-process and through the real program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/temporary_folder.h"
#include "errors.h"
#include "host_process.h"
#include "render/plugin_search.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using vis::test::TemporaryFolder;

// A tree as installed or built: ROOT/bin (the program), ROOT/lib/vishost/plugins, ROOT/plugins,
// and a folder of the user's own named by VISHOST_PLUGIN_PATH.
class PluginSearch : public testing::Test {
  protected:
    void SetUp() override {
        // The folders exist before each test, so a plug-in that is not found is missing from a
        // folder that is there.
        for (const auto& folder : {bin, installed, built, own}) fs::create_directories(folder);
    }
    // The text is no real library. The search goes by file names, so these tests can place
    // plug-ins that nothing could load.
    static void place(const std::string& folder, const std::string& file) {
        std::ofstream(folder + "/" + file) << "a library";
    }
    // The two colons leave empty entries after the user's folder, and these must add no folder to
    // the search.
    std::vector<std::string> folders() const { return pluginFolders(own + "::", bin); }

    TemporaryFolder root{"vishost-plugin-search"};
    // Members are initialised in the order of their declaration, so root has to stand before the
    // paths built from it.
    std::string bin = root.at("bin"), installed = root.at("lib/vishost/plugins"),
                built = root.at("plugins"), own = root.at("own");
};

TEST_F(PluginSearch, FoldersAreTheUsersThenInstalledThenBuiltOnceEach) {
    EXPECT_EQ(folders(), (std::vector<std::string>{own, installed, built}));
    // The built folder is given twice and also follows from bin. It keeps its first place and
    // appears once, ahead of the installed one.
    EXPECT_EQ(pluginFolders(built + ":" + own + ":" + built, bin),
              (std::vector<std::string>{built, own, installed}));
    EXPECT_EQ(pluginFolders("", ""), std::vector<std::string>{});
}

TEST_F(PluginSearch, RelativeFoldersAreSkippedAndNamed) {
    std::vector<std::string> relative;
    // Between ./lib and ../x lies an empty entry: it is neither searched nor reported as relative.
    EXPECT_EQ(pluginFolders("plugins:" + own + ":./lib::../x", bin, &relative),
              (std::vector<std::string>{own, installed, built}));
    EXPECT_EQ(relative, (std::vector<std::string>{"plugins", "./lib", "../x"}));
}

TEST_F(PluginSearch, ANameFindsTheFirstFolderHoldingItsLibrary) {
    place(installed, "vis_orlavo.so");
    place(built, "vis_orlavo.so");
    place(built, "vis_zephrin.so");
    place(own, "vis_zephrin.so.1"); // not the name looked for
    struct Row {
        std::string given, found;
    };
    // The first three forms all lead to vis_orlavo.so, and the installed copy wins over the built
    // one because its folder comes earlier.
    const Row rows[] = {
        {"orlavo", installed + "/vis_orlavo.so"},
        {"vis_orlavo", installed + "/vis_orlavo.so"},
        {"vis_orlavo.so", installed + "/vis_orlavo.so"},
        {"zephrin", built + "/vis_zephrin.so"},
        // A path is taken as it is, found or not.
        {"./orlavo", "./orlavo"},
        {"/no/such/vis_orlavo.so", "/no/such/vis_orlavo.so"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(findPlugin(row.given, folders()), row.found) << row.given;
    // The same lookup now gives another answer, so a result must not be kept from one call to the
    // next.
    place(own, "vis_orlavo.so");
    EXPECT_EQ(findPlugin("orlavo", folders()), own + "/vis_orlavo.so");
}

TEST_F(PluginSearch, AnUnknownNameSaysWhereItLookedAndWhatIsThere) {
    place(own, "vis_zephrin.so");
    place(built, "vis_orlavo.so");
    place(built, "vis_zephrin.so");
    // None of the next three may be listed: one lacks the vis_ prefix, one has nothing after it,
    // and one is a folder.
    place(built, "libvislayer.so");
    place(built, "vis_.so");
    fs::create_directories(built + "/vis_folder.so");
    try {
        findPlugin("jets", folders());
        ADD_FAILURE() << "found a plug-in that is not there";
    } catch (const InputError& error) {
        // Folders are named in search order. zephrin lies in two of them but is named once, and
        // comes first because the user's folder does.
        EXPECT_EQ(std::string(error.what()), "no plug-in \"jets\" (vis_jets.so) in " + own + ", " +
                                                 installed + ", " + built +
                                                 "; found: zephrin, orlavo");
    }
    const auto found = pluginsIn(folders());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "zephrin");
    // Of two libraries with one name, the listing gives the path that a lookup by that name would
    // choose.
    EXPECT_EQ(found[0].path, own + "/vis_zephrin.so");
    EXPECT_EQ(found[1].path, built + "/vis_orlavo.so");
    EXPECT_THROW(findPlugin("orlavo", {}), InputError);
}

// The real program in the build tree: names, --list of everything, the user's own folder.
class PluginNames : public testing::Test {
  protected:
    // setenv changes the whole test process, so the variable is removed here even when a check has
    // failed midway.
    void TearDown() override { unsetenv("VISHOST_PLUGIN_PATH"); }
    TemporaryFolder folder{"vishost-plugin-names"};
};

TEST_F(PluginNames, TheProgramFindsPluginsByNameAndListsThemAll) {
    const HostRun jets = runHost({"orlavo", "--frames", "2", "--out", folder.at("jets.rgb")});
    EXPECT_EQ(jets.exitCode, 0) << jets.err;
    // Raw output has no header: 2 frames of 335 × 190 pixels at 3 bytes each make 381,900 bytes.
    EXPECT_EQ(fs::file_size(folder.at("jets.rgb")), 2u * 335 * 190 * 3);

    // The listing is compared as text, so links or dot-dot parts in the build's own paths are
    // resolved first.
    const std::string orlavo = fs::weakly_canonical(ORLAVO_PATH).string();
    const std::string zephrin = fs::weakly_canonical(ZEPHRIN_PATH).string();
    const HostRun all = runHost({"--list"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "orlavo: " + orlavo + "\nOrlavo 1.0\n0: Orlavo\nzephrin: " + zephrin +
                           "\nZephrin Visualization v0.1\n0: Zephrin\n1: Zephrin + Spectrum "
                           "Analyser\n");

    // A folder of the user's comes first; a library there that cannot load is said, and the
    // others are still listed.
    fs::copy_file(ORLAVO_PATH, folder.at("vis_zephrin.so"));
    std::ofstream(folder.at("vis_broken.so")) << "not a library";
    setenv("VISHOST_PLUGIN_PATH", folder.path().c_str(), 1);
    const HostRun own = runHost({"--list"});
    EXPECT_EQ(own.exitCode, 2);
    // The name comes from the file and the title from the library itself: the copy called
    // vis_zephrin.so is listed as zephrin but says Orlavo 1.0. It also hides the built Zephrin.
    EXPECT_EQ(own.out, "broken: " + folder.at("vis_broken.so") +
                           "\nzephrin: " + folder.at("vis_zephrin.so") +
                           "\nOrlavo 1.0\n0: Orlavo\norlavo: " + orlavo +
                           "\nOrlavo 1.0\n0: Orlavo\n");
    // The fault goes to the error stream, so the listing on standard output keeps its form, with
    // only the path line for the broken library.
    EXPECT_EQ(own.err, "vishost: " + folder.at("vis_broken.so") +
                           ": cannot be loaded: it is not a library for this system (a Windows " +
                           "DLL, a library for another processor, or a damaged file)\n");

    const HostRun unknown = runHost({"jets", "--out", folder.at("x.png")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.find("vishost: no plug-in \"jets\" (vis_jets.so) in " +
                               folder.path().string() + ", "),
              0u)
        << unknown.err;
    // broken is offered here although it cannot load, since finding names does not open the
    // libraries.
    EXPECT_NE(unknown.err.find("; found: broken, zephrin, orlavo\n"), std::string::npos)
        << unknown.err;
    // The first line break is also the last character, so the message is a single line.
    EXPECT_EQ(unknown.err.find('\n'), unknown.err.size() - 1) << "one line";
    EXPECT_FALSE(fs::exists(folder.at("x.png")));
}

} // namespace
} // namespace vishost::test
