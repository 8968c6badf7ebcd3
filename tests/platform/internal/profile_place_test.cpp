// Where a plug-in's profile file is kept: beside the plug-in in the user's own folders, in the
// user's configuration folder beside a plug-in in anyone else's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../../support/temporary_folder.h"
#include "profile_place.h"

using namespace layer::profile;

namespace {

namespace fs = std::filesystem;

// The probe library copied into `folder` and loaded from there; the address of its code.
const void* probeIn(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(PROBE_LIBRARY, folder / "vis_probe.so", fs::copy_options::overwrite_existing);
    void* handle = dlopen((folder / "vis_probe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    const auto probe = reinterpret_cast<const void* (*)()>(dlsym(handle, "probeAddress"));
    return probe ? probe() : nullptr;
}

class ProfilePlaceTest : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        if (home) setenv("HOME", home->c_str(), 1);
    }

    std::optional<std::string> home =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    vis::test::TemporaryFolder temporary{"vis_profile_place"};
    std::string config = temporary.at("config");
};

TEST_F(ProfilePlaceTest, TheUsersOwnFolderKeepsTheFileBesideThePlugin) {
    const fs::path mine = temporary.path() / "mine";
    const void* caller = probeIn(mine);
    ASSERT_NE(caller, nullptr) << dlerror();
    const std::string beside = (mine / "plugin.ini").string();
    EXPECT_EQ(placeOf(beside, caller).path, beside);
    EXPECT_EQ(placeOf(beside, caller).keptFor, "");
    // Another folder than the plug-in's, or the program's own code asking: as named.
    const std::string elsewhere = temporary.at("plugin.ini");
    EXPECT_EQ(placeOf(elsewhere, caller).path, elsewhere);
    static const int programCode = 0;
    EXPECT_EQ(placeOf(beside, &programCode).path, beside);
}

TEST_F(ProfilePlaceTest, AnotherUsersFolderKeepsItInTheUsersConfigFolder) {
    const fs::path theirs = temporary.path() / "theirs";
    const void* caller = probeIn(theirs);
    ASSERT_NE(caller, nullptr) << dlerror();
    if (geteuid() == 0) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    } else {
        fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_exec); // read-only
    }
    const std::string beside = (theirs / "plugin.ini").string();
    const ProfilePlace place = placeOf(beside, caller);
    EXPECT_EQ(place.path, config + "/vishost/vis_probe/plugin.ini");
    EXPECT_EQ(place.keptFor, "vis_probe");
    // Reached through a link to the folder, the same place.
    fs::create_directory_symlink(theirs, temporary.path() / "link");
    EXPECT_EQ(placeOf(temporary.at("link/plugin.ini"), caller).path, place.path);

    ASSERT_TRUE(makeFoldersFor(place.path));
    EXPECT_EQ(fs::status(config + "/vishost/vis_probe").permissions() & fs::perms::all,
              fs::perms::owner_all);

    // A relative XDG_CONFIG_HOME is ignored, as the convention says: ~/.config it is.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", temporary.at("home").c_str(), 1);
    EXPECT_EQ(placeOf(beside, caller).path,
              temporary.at("home") + "/.config/vishost/vis_probe/plugin.ini");
    fs::permissions(theirs, fs::perms::owner_all);
}

} // namespace
