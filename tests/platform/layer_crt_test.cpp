// The plug-ins' C runtime on this system: a generator per thread that starts at seed 1, a
// clock the host can fix, and neither touching the C library the host itself uses.
#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "fixture_crt.h"

#include "../support/sanitizer_build.h"
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const std::vector<int> firstAfterSeedOne = {41, 18467, 6334, 26500, 19169};

class LayerCrt : public FixtureCrt {
  protected:
    void TearDown() override {
        vislayer::setPluginClock(std::nullopt);
        FixtureCrt::TearDown();
    }
    // The first draws of a thread that has never seeded.
    std::vector<int> drawsOfANewThread(int count) {
        std::vector<int> values;
        std::thread([&] { values = draws(count); }).join();
        return values;
    }
};

TEST_F(LayerCrt, EachThreadHasItsOwnGeneratorFromSeedOne) {
    EXPECT_EQ(drawsOfANewThread(5), firstAfterSeedOne);
    seed(12345);
    EXPECT_EQ(random(), 7584);
    // Another thread neither sees nor moves this one's state.
    EXPECT_EQ(drawsOfANewThread(5), firstAfterSeedOne);
    EXPECT_EQ(random(), 19164);
}

TEST_F(LayerCrt, HostsOwnGeneratorIsUntouched) {
    std::srand(99);
    std::vector<int> alone;
    for (int i = 0; i < 20; ++i) alone.push_back(std::rand());

    std::srand(99);
    std::vector<int> interleaved;
    for (int i = 0; i < 20; ++i) {
        seed(static_cast<unsigned>(i));
        random();
        interleaved.push_back(std::rand());
    }
    EXPECT_EQ(interleaved, alone);
    // And they are two different generators: glibc's first value after srand(1) is not 41.
    std::srand(1);
    seed(1);
    EXPECT_NE(std::rand(), random());
}

TEST_F(LayerCrt, HostFixesTheClockThePluginReads) {
    if (sanitizerOwnsTime()) {
        GTEST_SKIP() << "the sanitizer's runtime provides time() to the plug-ins in this build";
    }
    EXPECT_EQ(vislayer::pluginClockRead(), std::nullopt);
    vislayer::setPluginClock(7);
    EXPECT_EQ(vislayer::pluginClockRead(), std::nullopt); // nothing read yet
    EXPECT_EQ(clock(), 7);
    EXPECT_EQ(vislayer::pluginClockRead(), 7);
    EXPECT_GT(std::time(nullptr), 7); // the host's own clock is the real one
    vislayer::setPluginClock(4294967295);
    EXPECT_EQ(clock(), 4294967295);

    // Back to the real clock, and what the plug-in read is reported.
    vislayer::setPluginClock(std::nullopt);
    EXPECT_EQ(vislayer::pluginClockRead(), std::nullopt);
    const long long before = static_cast<long long>(std::time(nullptr));
    const long long read = clock();
    EXPECT_GE(read, before);
    EXPECT_LE(read, static_cast<long long>(std::time(nullptr)));
    EXPECT_EQ(vislayer::pluginClockRead(), read);
}

} // namespace
