/*
 * Tests the exported JNI entry points (init and its alias, start, cleanup) against fake::FakeJvm.
 * Each test checks the captured console lines, the calls the fake records, and the mods README
 * that init's discovery writes. runInit runs init in a fresh working directory, so the relative
 * "mods" path is created there. The concurrency test swaps the console sink for one that stamps
 * each line with a global order. Because the registry is process-wide, the expected counts are
 * worked out from a first lone init.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../src/agent/entry_points.h"
#include "console_capture.h"
#include "console_lines.h"
#include "fake_jvm.h"
#include "jvmti_handler.h"
#include "mods_readme.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fake::Err;
using fake::Out;
using testing::ElementsAre;
using testing::ElementsAreArray;

using InitFn = void(JNICALL*)(JNIEnv*, jclass, jobject);

struct InitRun {
    std::vector<fake::Line> lines;
    std::vector<std::string> calls;
    std::string readme;
};

// Runs an init entry point in a fresh working directory with no mods in it.
InitRun runInit(InitFn init, bool getJavaVMFails = false) {
    // cwd is declared after tmp, so it is destroyed first, before the temporary directory goes
    // away.
    fake::TempDir tmp;
    fake::WorkingDirectory cwd(tmp.path());
    fake::FakeJvm jvm;
    // Returning JNI_ERR from GetJavaVM drives init down its failure path.
    if (getJavaVMFails) jvm.getJavaVMResult = JNI_ERR;
    fake::ConsoleCapture capture;
    init(jvm.jni(), nullptr, nullptr);
    // The README is read into the result before the locals are destroyed and the directory is
    // removed.
    return {capture.lines(), jvm.calls, fake::readBytes(tmp.path() / "mods" / "README.txt")};
}

// Every init starts the same way: it logs, scans the relative "mods" path, and creates it because
// the fresh directory has none.
const std::vector<fake::Line> kInitDiscovery = {Out(EMBERHOOK_LINE_AGENT_INIT),
                                                Out(EMBERHOOK_LINE_SCANNING("mods")),
                                                Out(EMBERHOOK_LINE_CREATED("mods"))};

TEST(Natives, InitScansModsThenRunsTheSetUp) {
    InitRun run = runInit(EMBERHOOK_EXPORT_NATIVE_INIT);

    std::vector<fake::Line> expected = kInitDiscovery;
    expected.push_back(Out(EMBERHOOK_LINE_AGENT_ONLOAD_CALLED));
    expected.push_back(Out(EMBERHOOK_LINE_AGENT_LOADED));
    EXPECT_THAT(run.lines, ElementsAreArray(expected));
    // A successful init calls GetJavaVM once, followed by the set-up sequence listed by
    // fake::setUpCalls(1).
    std::vector<std::string> calls = {"GetJavaVM"};
    for (const std::string& call : fake::setUpCalls(1)) calls.push_back(call);
    EXPECT_THAT(run.calls, ElementsAreArray(calls));
    EXPECT_EQ(run.readme, fake::modsReadme());
}

TEST(Natives, InitStopsWhenGetJavaVMFailsAfterDiscovery) {
    InitRun run = runInit(EMBERHOOK_EXPORT_NATIVE_INIT, true);

    std::vector<fake::Line> expected = kInitDiscovery;
    // Discovery runs before GetJavaVM, so even on failure the README exists and the only extra
    // line is the error.
    expected.push_back(Err(EMBERHOOK_LINE_NO_JAVAVM));
    EXPECT_THAT(run.lines, ElementsAreArray(expected));
    EXPECT_THAT(run.calls, ElementsAre("GetJavaVM"));  // no set-up
    EXPECT_EQ(run.readme, fake::modsReadme());
}

TEST(Natives, ClassLessInitBehavesLikeTheClassBoundOne) {
    // The alias is compared with the bound entry point on both the success and the failure path.
    for (bool fails : {false, true}) {
        InitRun bound = runInit(EMBERHOOK_EXPORT_NATIVE_INIT, fails);
        InitRun alias = runInit(EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS, fails);
        EXPECT_EQ(alias.lines, bound.lines);
        EXPECT_EQ(alias.calls, bound.calls);
        EXPECT_EQ(alias.readme, bound.readme);
    }
}

// What one init writes with coolmod-1.2.3.jar in mods/, when the scan leaves
// `registry` records in the registry.
std::vector<fake::Line> initWithOneMod(std::size_t registry) {
    const std::string item = EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (") +
                             (fs::path("mods") / "coolmod-1.2.3.jar").string() + ")";
    std::vector<fake::Line> lines = {
        Out(EMBERHOOK_LINE_AGENT_INIT),
        Out(EMBERHOOK_LINE_SCANNING("mods")),
        Out(EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar")),
        Out(EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3")),
        Out(EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3")),
        Out(EMBERHOOK_LINE_DISCOVERED("1")),
        Out(EMBERHOOK_LINE_LOADED_COUNT_HEAD + std::to_string(registry) +
            EMBERHOOK_LINE_LOADED_COUNT_TAIL),
        Out(""),
        Out(EMBERHOOK_LINE_LOADED_MODS)};
    // Each init rescans the same directory, so every listed record is the same coolmod item.
    lines.insert(lines.end(), registry, Out(item));
    lines.push_back(Out(""));
    lines.push_back(Out(EMBERHOOK_LINE_AGENT_ONLOAD_CALLED));
    lines.push_back(Out(EMBERHOOK_LINE_AGENT_LOADED));
    return lines;
}

// Lines taken per thread, each stamped with its place among all lines. The
// stamp is a relaxed count and each thread keeps its own list, so the test
// orders nothing between the threads: ThreadSanitizer sees every overlap of
// two inits as the race it is.
struct Stamped {
    long at;
    fake::Line line;
};
std::atomic<long> g_stamp{0};
// Each thread must point t_lines at its own list before it writes any line, because stampingSink
// writes through it unchecked.
thread_local std::vector<Stamped>* t_lines = nullptr;

void stampingSink(console::Stream stream, std::string_view prefix, const std::string_view* parts,
                  std::size_t count) {
    // The prefix and the parts are joined into one line text, in the same shape as the captured
    // lines.
    std::string text(prefix);
    for (std::size_t i = 0; i < count; ++i) text.append(parts[i]);
    // fetch_add hands each line a distinct stamp, so sorting by stamp recovers the order in which
    // lines were written.
    t_lines->push_back({g_stamp.fetch_add(1, std::memory_order_relaxed), {stream, text}});
}

// a is taken by value so it can be merged and sorted without touching the caller's list.
std::vector<fake::Line> inOrder(std::vector<Stamped> a, const std::vector<Stamped>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const Stamped& x, const Stamped& y) { return x.at < y.at; });
    std::vector<fake::Line> lines;
    for (const Stamped& s : a) lines.push_back(s.line);
    return lines;
}

// A launcher may call init from two threads at once: the two run one after
// the other, each whole, as two calls in a row would.
TEST(Natives, TwoInitsAtOnceRunOneAfterTheOther) {
    fake::TempDir tmp;
    tmp.touch("mods/coolmod-1.2.3.jar");
    fake::WorkingDirectory cwd(tmp.path());
    // The sink is reset to nullptr on every exit from the test, including an early return from a
    // failed ASSERT.
    struct SinkGuard {
        SinkGuard() { console::setSink(stampingSink); }
        ~SinkGuard() { console::setSink(nullptr); }
    } sinkGuard;

    // The process-wide registry may hold records of earlier tests: one init
    // alone first shows how many.
    std::vector<Stamped> firstLines;
    t_lines = &firstLines;
    fake::FakeJvm first;
    EMBERHOOK_EXPORT_NATIVE_INIT(first.jni(), nullptr, nullptr);
    const std::vector<fake::Line> firstRun = inOrder(firstLines, {});
    // The search finds the count the lone init printed. For example, if earlier tests left 2
    // records, this init adds one and registry ends at 3.
    std::size_t registry = 1;
    while (firstRun != initWithOneMod(registry) && registry < 1000) ++registry;
    ASSERT_EQ(firstRun, initWithOneMod(registry));

    for (int round = 0; round < 20; ++round) {
        fake::FakeJvm jvms[2];
        std::vector<Stamped> lines[2];
        // The countdown acts as a barrier, so neither thread starts init until both have set their
        // t_lines.
        std::atomic<int> waiting{2};
        auto run = [&](int i, auto init) {
            t_lines = &lines[i];
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            init(jvms[i].jni(), nullptr, nullptr);
        };
        std::thread a(run, 0, EMBERHOOK_EXPORT_NATIVE_INIT);
        std::thread b(run, 1, EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS);
        a.join();
        b.join();

        // Serialized inits yield one whole transcript showing registry+1 records, then one showing
        // registry+2. Merging by stamp makes the result independent of which thread ran first.
        std::vector<fake::Line> expected = initWithOneMod(registry + 1);
        for (const fake::Line& line : initWithOneMod(registry + 2)) expected.push_back(line);
        registry += 2;
        ASSERT_EQ(inOrder(lines[0], lines[1]), expected) << "round " << round;
        std::vector<std::string> calls = {"GetJavaVM"};
        for (const std::string& call : fake::setUpCalls(1)) calls.push_back(call);
        EXPECT_EQ(jvms[0].calls, calls);
        EXPECT_EQ(jvms[1].calls, calls);
        // Both handles come from the init that ran last.
        const int last = JvmtiHandler::getJavaVM() == jvms[0].vm() ? 0 : 1;
        EXPECT_EQ(JvmtiHandler::getJavaVM(), jvms[last].vm());
        EXPECT_EQ(JvmtiHandler::getJvmti(), jvms[last].jvmti(0));
    }
}

TEST(Natives, StartAndCleanupOnlyLog) {
    fake::FakeJvm jvm;
    fake::ConsoleCapture capture;
    // The flag is set up front, so the check at the end shows that cleanup leaves it unchanged.
    JvmtiHandler::setAgentInitialized(true);
    EMBERHOOK_EXPORT_NATIVE_START(jvm.jni(), nullptr);
    EMBERHOOK_EXPORT_NATIVE_START_ALIAS(jvm.jni(), nullptr);
    EMBERHOOK_EXPORT_NATIVE_CLEANUP(jvm.jni(), nullptr);
    EXPECT_THAT(capture.lines(),
                ElementsAre(Out(EMBERHOOK_LINE_AGENT_STARTED), Out(EMBERHOOK_LINE_AGENT_STARTED),
                            Out(EMBERHOOK_LINE_CLEANUP)));
    // Start and cleanup only log; the fake records no calls into it.
    EXPECT_TRUE(jvm.calls.empty());
    EXPECT_TRUE(JvmtiHandler::isAgentInitialized());  // clean-up changes no state
}

}  // namespace
