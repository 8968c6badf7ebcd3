// Where the host, the layer and the plug-ins look for libraries: only in our own library
// folder, named relative to the binary. A copied tree runs by itself, and a stranger's libGLU
// dropped into every folder of it is never loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/sanitizer_build.h"
#include "host_process.h"
#include "shell_command.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

using vis::test::CommandResult;
using vis::test::runCommand;
using vis::test::searchPaths;

TEST(LibraryPaths, OnlyOurOwnFolderRelativeToTheBinary) {
    // The host finds the layer in bin/../lib/vishost, built and installed alike; the layer
    // needs nothing of ours, and a plug-in finds the layer already loaded.
    EXPECT_EQ(searchPaths(VISHOST_PATH),
              std::vector<std::string>{"RUNPATH:$ORIGIN/../lib/vishost"});
    for (const char* file : {LAYER_PATH, VISCRT_PATH, ORLAVO_PATH, ZEPHRIN_PATH}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(searchPaths(file), std::vector<std::string>{});
    }
    EXPECT_EQ(fs::path(LAYER_PATH).parent_path(),
              fs::path(VISHOST_PATH).parent_path().parent_path() / "lib" / "vishost");
    EXPECT_EQ(fs::path(VISCRT_PATH).parent_path(), fs::path(LAYER_PATH).parent_path());
}

// The C runtime functions an ELF file imports or defines, with their versions, sorted:
// "rand@VISCRT_1", "time@@VISCRT_1", ...
std::vector<std::string> runtimeSymbols(const std::string& file) {
    const CommandResult symbols =
        runCommand("readelf -W --dyn-syms '" + file +
                   "' | awk '{print $8}' | grep -E '^(rand|srand|time)@' | sort");
    std::vector<std::string> names;
    std::size_t at = 0, end = 0;
    while ((end = symbols.output.find('\n', at)) != std::string::npos) {
        names.push_back(symbols.output.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

TEST(LibraryPaths, PluginsDrawFromTheWindowsRuntimeAndNothingElseDoes) {
    if (sanitizerOwnsTime()) {
        GTEST_SKIP() << "the sanitizer's runtime provides time() to the plug-ins in this build";
    }
    // The flyers seed from the clock and draw; their references carry our runtime's version,
    // which only libviscrt defines, so glibc's generator never serves them.
    EXPECT_EQ(runtimeSymbols(ZEPHRIN_PATH),
              (std::vector<std::string>{"rand@VISCRT_1", "srand@VISCRT_1", "time@VISCRT_1"}));
    EXPECT_EQ(runtimeSymbols(VISCRT_PATH),
              (std::vector<std::string>{"rand@@VISCRT_1", "srand@@VISCRT_1", "time@@VISCRT_1"}));
    // The host and the layer keep glibc's, whatever they call.
    for (const char* file : {VISHOST_PATH, LAYER_PATH}) {
        SCOPED_TRACE(file);
        for (const std::string& symbol : runtimeSymbols(file))
            EXPECT_EQ(symbol.find("VISCRT"), std::string::npos) << symbol;
    }
    EXPECT_EQ(runCommand("readelf -d '" VISHOST_PATH "' | grep -c viscrt").output, "0\n");
}

class CopiedTree : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        std::string name = GetParam();
        root = freshFolder("copied-" + name);
        marker = root + "/marker";
        // Build tree: bin/, lib/vishost/, plugins/. Installed: bin/, lib/vishost/plugins/.
        pluginFolder = root + (name == "built" ? "/plugins" : "/lib/vishost/plugins");
        for (const std::string& folder : {root + "/bin", root + "/lib/vishost", pluginFolder})
            fs::create_directories(folder);
        fs::copy_file(VISHOST_PATH, root + "/bin/vishost");
        fs::copy_file(LAYER_PATH, root + "/lib/vishost/libvislayer.so");
        fs::copy_file(VISCRT_PATH, root + "/lib/vishost/libviscrt.so");
        fs::copy_file(ZEPHRIN_PATH, pluginFolder + "/vis_zephrin.so");
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory()) fs::copy_file(FAKE_GLU_PATH, entry.path() / "libGLU.so.1");
        fs::copy_file(FAKE_GLU_PATH, root + "/libGLU.so.1");
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the copied vishost from the tree's root with `args`.
    CommandResult host(const std::string& args, const std::string& environment = "") {
        return runCommand("cd '" + root + "' && FAKE_GLU_MARKER='" + marker + "' " + environment +
                          " bin/vishost " + args);
    }

    std::string root, marker, pluginFolder;
};

TEST_P(CopiedTree, RunsByItselfAndNeverLoadsAStrangersLibrary) {
    const std::string plugin = pluginFolder + "/vis_zephrin.so";
    const CommandResult list = host("--list '" + plugin + "'");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output,
              "Zephrin Visualization v0.1\n0: Zephrin\n1: Zephrin + Spectrum Analyser\n");
    const CommandResult run = host("'" + plugin + "' --frames 3 --out '" + root + "/x.rgb'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(fs::file_size(root + "/x.rgb"), 3u * 256 * 216 * 3);
    EXPECT_FALSE(fs::exists(marker)) << "the libGLU.so.1 of a folder of ours was loaded";

    // The marker does show a load: through a search path that does reach that folder.
    const CommandResult reached =
        host("--list '" + plugin + "'", "LD_LIBRARY_PATH='" + pluginFolder + "'");
    EXPECT_EQ(reached.exitCode, 0) << reached.output;
    EXPECT_TRUE(fs::exists(marker));

    // And the copy's own layer is the one it runs on, not the build tree's.
    fs::remove(root + "/lib/vishost/libvislayer.so");
    const CommandResult noLayer = host("--list '" + plugin + "'");
    EXPECT_NE(noLayer.exitCode, 0);
    EXPECT_NE(noLayer.output.find("libvislayer.so"), std::string::npos) << noLayer.output;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopiedTree, testing::Values("built", "installed"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace vishost::test
