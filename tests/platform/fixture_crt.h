// The fixture library's C runtime calls (fixtureSeed, fixtureRandom, fixtureClock): srand,
// rand and time as a plug-in makes them. Windows names only, for both the layer and Wine.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

class FixtureCrt : public ::testing::Test {
  protected:
    void SetUp() override {
        library = LoadLibraryA(FIXTURE_LIBRARY);
        ASSERT_NE(library, nullptr);
        seed = procedure<void (*)(unsigned)>("fixtureSeed");
        random = procedure<int (*)()>("fixtureRandom");
        clock = procedure<long long (*)()>("fixtureClock");
        ASSERT_TRUE(seed && random && clock);
    }
    void TearDown() override {
        if (library) FreeLibrary(library);
    }
    // The next `count` values of the calling thread's generator.
    std::vector<int> draws(int count) {
        std::vector<int> values;
        for (int i = 0; i < count; ++i) values.push_back(random());
        return values;
    }

    HMODULE library = nullptr;
    void (*seed)(unsigned) = nullptr;
    int (*random)() = nullptr;
    long long (*clock)() = nullptr;

  private:
    // Through void*: FARPROC has no parameters, so a direct cast draws a warning.
    template <typename Function> Function procedure(const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    }
};
