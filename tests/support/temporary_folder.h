// Folders of a test's own under the system's temporary folder. Standard C++ only: the
// Windows-names suites use them under Wine too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vis::test {

// What follows a folder's given name: the running test's name and a random number, or the
// random number alone (for a folder that holds sockets, whose paths are short).
enum class FolderNaming { afterTest, brief };

// A new, empty folder under the system's temporary folder for the caller to remove (or keep,
// to look at after a failure). `name` begins its name; what `naming` says follows, so that
// suites run in parallel never share one.
inline std::filesystem::path freshFolder(std::string_view name,
                                         FolderNaming naming = FolderNaming::afterTest) {
    std::string test;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info && naming == FolderNaming::afterTest) test = std::string("-") + info->name();
    std::replace(test.begin(), test.end(), '/', '_'); // parameterised names hold a '/'
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (std::string(name) + test + "-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A fresh folder removed with all it holds when the object goes.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view name) : folder(freshFolder(name)) {}
    ~TemporaryFolder() {
        std::error_code error; // a test may have left a folder it cannot enter
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(folder, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    // The path of `name` inside the folder.
    std::string at(std::string_view name) const { return (folder / name).string(); }

  private:
    std::filesystem::path folder;
};

} // namespace vis::test
