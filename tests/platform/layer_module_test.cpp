// Modules and resources as this layer keeps them: each LoadLibraryA is a live handle until its
// FreeLibrary, a freed or foreign handle is refused, and every call can be made to fail.
#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

namespace {

// Loads the fixture library and checks how its handle, its resources and the live library count
// behave from load to last free. The count is compared as an absolute number, so each test has to
// free what it loaded and TearDown insists on zero. SetLastError(0) before a call that should fail
// makes sure that the error read afterwards is a new one. The last test runs one table of failing
// calls against a single library that stays loaded.
class LayerModule : public ::testing::Test {
  protected:
    // The check also catches a test that an ASSERT ended early with the library still loaded.
    void TearDown() override {
        vislayer::clearFaults();
        EXPECT_EQ(vislayer::liveHandles().libraries, 0);
    }
};

TEST_F(LayerModule, EachLoadIsALiveHandleUntilFreed) {
    HMODULE first = LoadLibraryA(FIXTURE_LIBRARY);
    HMODULE second = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(first, nullptr);
    // A repeated load gives the same handle and adds one to the count, so either variable can be
    // used for either release.
    EXPECT_EQ(second, first);
    EXPECT_EQ(vislayer::liveHandles().libraries, 2);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(vislayer::liveHandles().libraries, 1);
    // One reference is left, so the library and its resources must still be usable.
    EXPECT_NE(FindResourceA(second, MAKEINTRESOURCE(102), RT_BITMAP), nullptr);
    EXPECT_TRUE(FreeLibrary(second));

    // The handle is dead now: every call refuses it instead of touching freed memory.
    char name[MAX_PATH];
    SetLastError(0);
    // The refusals do not share one error: the calls for a name or an address report
    // ERROR_MOD_NOT_FOUND, those for a resource or a release ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetModuleFileNameA(first, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(first, "fixtureRun"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(FindResourceA(first, MAKEINTRESOURCE(102), RT_BITMAP), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(LayerModule, TheExecutableIsTheNullModule) {
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_NE(self, nullptr);
    char expected[PATH_MAX] = {};
    // readlink adds no terminator, so the buffer starts out zeroed and its last byte is held back.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
    char name[MAX_PATH];
    // Null and the executable's own handle must give the same path. The cast gives both list
    // elements one type, without which the list's type could not be deduced.
    for (HMODULE module : {static_cast<HMODULE>(nullptr), self}) {
        DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
        EXPECT_EQ(std::string(name, length), expected);
    }
    // The test program embeds no resources.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCE(102), RT_BITMAP), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    EXPECT_EQ(vislayer::liveHandles().libraries, 0) << "GetModuleHandleA takes no reference";
}

TEST_F(LayerModule, AResourceHandleBelongsToItsModule) {
    HMODULE library = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(library, nullptr);
    HRSRC resource = FindResourceA(library, MAKEINTRESOURCE(129), "BLOB");
    ASSERT_NE(resource, nullptr);
    SetLastError(0);
    // The resource is real but was found in another module, so the pair is refused.
    EXPECT_EQ(LoadResource(GetModuleHandleA(nullptr), resource), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SizeofResource(GetModuleHandleA(nullptr), resource), 0u);
    // Off by a byte is no resource either.
    auto shifted = reinterpret_cast<HRSRC>(reinterpret_cast<char*>(resource) + 1);
    EXPECT_EQ(LoadResource(library, shifted), nullptr);
    // A null module finds the module that holds the resource.
    EXPECT_EQ(SizeofResource(nullptr, resource), 12u);
    EXPECT_TRUE(FreeLibrary(library));
}

TEST_F(LayerModule, InjectedFailuresReturnTheFailureAndAcquireNothing) {
    HMODULE library = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Looked up before any fault is armed, and used by all rows; both remain good only while the
    // first load is held.
    HRSRC resource = FindResourceA(library, MAKEINTRESOURCE(102), RT_BITMAP);
    HGLOBAL data = LoadResource(library, resource);
    char name[MAX_PATH];
    // All rows share one signature so that the loop can call them alike; each ignores the
    // arguments it has no use for. A row returns true when its function gave its failure value,
    // whether that is null or 0.
    const struct {
        const char* function;
        bool (*failed)(HMODULE, HRSRC, HGLOBAL, char*);
    } cases[] = {
        {"LoadLibraryA",
         [](HMODULE, HRSRC, HGLOBAL, char*) { return !LoadLibraryA(FIXTURE_LIBRARY); }},
        {"GetProcAddress",
         [](HMODULE m, HRSRC, HGLOBAL, char*) { return !GetProcAddress(m, "fixtureRun"); }},
        {"GetModuleFileNameA", [](HMODULE m, HRSRC, HGLOBAL,
                                  char* n) { return GetModuleFileNameA(m, n, MAX_PATH) == 0; }},
        {"FindResourceA", [](HMODULE m, HRSRC, HGLOBAL,
                             char*) { return !FindResourceA(m, MAKEINTRESOURCE(102), RT_BITMAP); }},
        {"LoadResource", [](HMODULE m, HRSRC r, HGLOBAL, char*) { return !LoadResource(m, r); }},
        {"LockResource", [](HMODULE, HRSRC, HGLOBAL d, char*) { return !LockResource(d); }},
        {"SizeofResource",
         [](HMODULE m, HRSRC r, HGLOBAL, char*) { return SizeofResource(m, r) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // A spare reference: the second, successful LoadLibraryA adds one more.
        ASSERT_EQ(LoadLibraryA(FIXTURE_LIBRARY), library);
        // Armed after the spare load, which would otherwise use up the fault in the LoadLibraryA
        // row.
        vislayer::failCall(c.function, ERROR_NOT_ENOUGH_MEMORY);
        SetLastError(0);
        EXPECT_TRUE(c.failed(library, resource, data, name));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        // The first load and the spare make 2, so a failed LoadLibraryA must not have added a
        // reference.
        EXPECT_EQ(vislayer::liveHandles().libraries, 2);
        EXPECT_FALSE(c.failed(library, resource, data, name)) << "the fault outlived one call";
        // The releases that follow should run without faults. They stop at 1 because the first
        // load keeps the resource valid for the next row: the LoadLibraryA row goes from 3 to 1,
        // the others from 2 to 1.
        vislayer::clearFaults();
        while (vislayer::liveHandles().libraries > 1) FreeLibrary(library);
    }
    EXPECT_TRUE(FreeLibrary(library));
}

} // namespace
