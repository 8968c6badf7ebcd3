// Every fallible platform call of each module's init made to fail in turn: the K calls of one
// clean init are counted, then for each k the k-th fails, once or from then on. init must then
// either show the failure (the boxes for that call, in order, caption "blah") and release
// everything in reverse order, or, for a call whose result the plug-in does not look at, carry
// on; quit afterwards is harmless and the next init succeeds.
#include <windows.h>

#include <gtest/gtest.h>
#include <vislayer.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace {

// A code of 2^31 or more: the boxes must show it as a negative decimal.
constexpr DWORD injected = 0xC0000017;
const std::string injectedText = "-1073741801";

struct Outcome {
    std::vector<std::string> boxes;    // "#" stands for the injected error code
    std::vector<std::string> releases; // release calls after the failing one, in order
};

struct ModuleCase {
    const char* name;
    const char* libraryPath;
    int moduleIndex;
    // Calls whose failure init reports, with what it shows and releases.
    std::map<std::string, Outcome> reported;
    // Calls the plug-in does not check whose failure makes a later reported call fail.
    std::map<std::string, std::string> leadsTo;
};

const std::vector<std::string> gdiOnly = {"DestroyWindow", "UnregisterClassA"};
const std::vector<std::string> withContext = {"wglDeleteContext", "DestroyWindow",
                                              "UnregisterClassA"};
const std::vector<std::string> withCurrentContext = {"wglMakeCurrent", "wglDeleteContext",
                                                     "DestroyWindow", "UnregisterClassA"};

std::map<std::string, Outcome> zephrinTable() {
    return {
        {"RegisterClassA", {{"Error registering window class"}, {}}},
        {"CreateWindowExA", {{"Error creating window"}, {"UnregisterClassA"}}},
        {"ChoosePixelFormat", {{"Error seting window pixel format"}, gdiOnly}},
        {"SetPixelFormat",
         {{"failed setpixelFormat", "#", "Error seting window pixel format"}, gdiOnly}},
        {"wglCreateContext",
         {{"failed wglCreateContext", "#", "Error creating gl context"}, gdiOnly}},
        {"wglMakeCurrent", {{"Error creating gl context"}, withContext}},
        {"FindResourceA", {{"findresource failed", "#"}, withCurrentContext}},
        {"LoadResource", {{"Error resource tga creation ", "30"}, withCurrentContext}},
        {"LockResource", {{"Error resource tga creation ", "31"}, withCurrentContext}},
        // Without the resource's size the decoder sees no header at all (32).
        {"SizeofResource", {{"Error resource tga creation ", "32"}, withCurrentContext}},
    };
}

const ModuleCase moduleCases[] = {
    {"Orlavo",
     ORLAVO_PLUGIN_PATH,
     0,
     {{"RegisterClassA", {{"Error registering window class"}, {}}},
      // Unregistering here is this plug-in's choice, so that the next init can register.
      {"CreateWindowExA", {{"Error creating window"}, {"UnregisterClassA"}}}},
     {}},
    // GetDC's result is not checked, but without a device context no pixel format is chosen.
    {"Zephrin", ZEPHRIN_PLUGIN_PATH, 0, zephrinTable(), {{"GetDC", "ChoosePixelFormat"}}},
    {"ZephrinAnalyser", ZEPHRIN_PLUGIN_PATH, 1, zephrinTable(), {{"GetDC", "ChoosePixelFormat"}}},
};

void PrintTo(const ModuleCase& c, std::ostream* out) {
    *out << c.name;
}

const std::set<std::string> releaseCalls = {"wglMakeCurrent",   "wglDeleteContext", "DestroyWindow",
                                            "UnregisterClassA", "ReleaseDC",        "DeleteDC",
                                            "DeleteObject"};

bool sameCounts(const vislayer::LiveHandles& a, const vislayer::LiveHandles& b) {
    return a.windows == b.windows && a.classes == b.classes &&
           a.deviceContexts == b.deviceContexts && a.bitmaps == b.bitmaps &&
           a.glContexts == b.glContexts && a.libraries == b.libraries;
}

std::string describe(const vislayer::LiveHandles& h) {
    return "windows " + std::to_string(h.windows) + ", classes " + std::to_string(h.classes) +
           ", DCs " + std::to_string(h.deviceContexts) + ", bitmaps " + std::to_string(h.bitmaps) +
           ", GL contexts " + std::to_string(h.glContexts) + ", libraries " +
           std::to_string(h.libraries);
}

class FailurePaths : public ::testing::TestWithParam<ModuleCase> {
  protected:
    void SetUp() override {
        vislayer::setMessageBoxPresenter([](HWND, const char*, const char*, UINT) { return IDOK; });
        std::string error;
        ASSERT_TRUE(session.open(GetParam().libraryPath, GetParam().moduleIndex, error)) << error;
        vislayer::clearFaults();
        vislayer::clearMessageBoxes();
        idle = vislayer::liveHandles();
    }
    void TearDown() override {
        vislayer::clearFaults();
        vislayer::setJournal(false);
        session.close();
        vislayer::setMessageBoxPresenter(nullptr);
    }

    // One clean init and quit; the fallible calls of the init in order, and what stays alive
    // while the module runs.
    std::vector<std::string> cleanRun(vislayer::LiveHandles& running) {
        vislayer::clearFaults();
        EXPECT_EQ(session.module->init(session.module), 0);
        std::vector<std::string> calls = vislayer::fallibleCalls();
        running = vislayer::liveHandles();
        session.module->quit(session.module);
        drainMessages();
        EXPECT_TRUE(vislayer::messageBoxes().empty());
        EXPECT_TRUE(sameCounts(vislayer::liveHandles(), idle));
        vislayer::clearMessageBoxes();
        return calls;
    }

    // The reported call whose failure decides the run when call k (0-based) fails: that call
    // itself, the one it leads to, or (failing from then on) the first reported one after it.
    const Outcome* expectedOutcome(const std::vector<std::string>& calls, std::size_t k,
                                   bool sticky) {
        const ModuleCase& c = GetParam();
        for (std::size_t i = k; i < calls.size(); ++i) {
            std::string name = calls[i];
            if (auto lead = c.leadsTo.find(name); lead != c.leadsTo.end()) name = lead->second;
            if (auto hit = c.reported.find(name); hit != c.reported.end()) return &hit->second;
            if (!sticky) break;
        }
        return nullptr;
    }

    // The release calls the journal holds after the n-th call of `name`.
    std::vector<std::string> releasesAfter(const std::string& name, int n) {
        std::vector<std::string> journal = vislayer::journal();
        std::vector<std::string> releases;
        int seen = 0;
        for (const std::string& entry : journal) {
            if (seen >= n) {
                if (releaseCalls.count(entry)) releases.push_back(entry);
            } else if (entry == name) {
                ++seen;
            }
        }
        return releases;
    }

    PluginSession session;
    vislayer::LiveHandles idle;
};

TEST_P(FailurePaths, EveryFallibleCallOfInitFailingInTurn) {
    VisModule* module = session.module;
    vislayer::LiveHandles running;
    const std::vector<std::string> calls = cleanRun(running);
    ASSERT_FALSE(calls.empty());
    // K is found, never written down; it goes into the test's record for the report.
    RecordProperty("K", static_cast<int>(calls.size()));
    std::cout << GetParam().name << ": K = " << calls.size() << ":";
    for (const std::string& call : calls) std::cout << " " << call;
    std::cout << "\n";

    for (bool sticky : {false, true}) {
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const std::string& name = calls[k];
            const int occurrence =
                static_cast<int>(std::count(calls.begin(), calls.begin() + k + 1, name));
            SCOPED_TRACE("call " + std::to_string(k + 1) + " of " + std::to_string(calls.size()) +
                         " (" + name + ") failing " + (sticky ? "from then on" : "once"));
            const Outcome* outcome = expectedOutcome(calls, k, sticky);

            vislayer::clearFaults();
            vislayer::clearMessageBoxes();
            vislayer::clearJournal();
            vislayer::setJournal(true);
            vislayer::failFallibleCall(static_cast<int>(k + 1), injected, sticky);
            const int result = module->init(module);
            vislayer::setJournal(false);
            ASSERT_GE(vislayer::fallibleCalls().size(), k + 1) << "the call was never made";
            EXPECT_EQ(vislayer::fallibleCalls()[k], name);

            std::vector<vislayer::MessageBoxRecord> boxes = vislayer::messageBoxes();
            if (outcome) {
                EXPECT_EQ(result, 1);
                std::vector<std::string> texts;
                for (const auto& box : boxes) {
                    texts.push_back(box.text);
                    EXPECT_EQ(box.caption, "blah");
                    EXPECT_EQ(box.owner, session.player);
                    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
                }
                std::vector<std::string> expected = outcome->boxes;
                std::replace(expected.begin(), expected.end(), std::string("#"), injectedText);
                EXPECT_EQ(texts, expected);
                EXPECT_EQ(releasesAfter(name, occurrence), outcome->releases);
                EXPECT_TRUE(sameCounts(vislayer::liveHandles(), idle))
                    << describe(vislayer::liveHandles());
            } else {
                // A result the plug-in does not look at: it runs on, with nothing extra held.
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(boxes.empty()) << boxes.front().text;
                EXPECT_TRUE(sameCounts(vislayer::liveHandles(), running))
                    << describe(vislayer::liveHandles());
            }

            // quit, still under the fault: nothing shown, nothing left, the player untouched.
            vislayer::clearMessageBoxes();
            module->quit(module);
            drainMessages();
            EXPECT_TRUE(vislayer::messageBoxes().empty());
            EXPECT_TRUE(sameCounts(vislayer::liveHandles(), idle))
                << describe(vislayer::liveHandles());
            EXPECT_TRUE(IsWindow(session.player));

            // And the next init in the same process succeeds.
            vislayer::clearFaults();
            EXPECT_EQ(module->init(module), 0);
            EXPECT_TRUE(vislayer::messageBoxes().empty());
            EXPECT_TRUE(sameCounts(vislayer::liveHandles(), running));
            module->quit(module);
            drainMessages();
            ASSERT_TRUE(sameCounts(vislayer::liveHandles(), idle))
                << describe(vislayer::liveHandles());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, FailurePaths, ::testing::ValuesIn(moduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
