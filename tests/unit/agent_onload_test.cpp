/*
 * Drives the exported on-load entry point against a fake JVM. It checks the exact sequence of
 * JVMTI calls, the console lines, and the handles JvmtiHandler keeps afterwards. A table of
 * failure cases makes each set-up step fail in turn and checks that the run stops right there.
 * Later tests check repeated loads and the VMInit and VMDeath callbacks, which replace the stored
 * environment and toggle the initialized flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../../src/agent/entry_points.h"
#include "class_transformer.h"
#include "console_capture.h"
#include "console_lines.h"
#include "fake_jvm.h"
#include "jvmti_handler.h"

namespace {

using fake::Err;
using fake::Out;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The JVM calls these straight; no exception may leave them.
static_assert(noexcept(JvmtiHandler::vmInit(nullptr, nullptr, nullptr)));
static_assert(noexcept(JvmtiHandler::vmDeath(nullptr, nullptr)));

// The two console lines a successful load writes: the first on entry, the second once set-up has
// finished.
const char* const kCalled = EMBERHOOK_LINE_AGENT_ONLOAD_CALLED;
const char* const kLoaded = EMBERHOOK_LINE_AGENT_LOADED;

class AgentOnLoadTest : public testing::Test {
  protected:
    // JvmtiHandler keeps its state across tests, so each test starts from null handles and a
    // cleared flag; without this, a failure case expecting a null JVMTI handle would see one left
    // by an earlier test.
    void SetUp() override {
        JvmtiHandler::setJvmti(nullptr);
        JvmtiHandler::setJavaVM(nullptr);
        JvmtiHandler::setAgentInitialized(false);
    }
    fake::FakeJvm jvm;
    fake::ConsoleCapture capture;
};

TEST_F(AgentOnLoadTest, SetsUpJvmtiAndLogsSuccess) {
    char options[] = "debug=true";  // options are ignored
    EXPECT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), options, nullptr), 0);

    // setUpCalls counts environments from 1 while jvmti(i) counts from 0, so the first environment
    // handed out matches setUpCalls(1) and jvmti(0).
    EXPECT_THAT(jvm.calls, ElementsAreArray(fake::setUpCalls(1)));
    EXPECT_THAT(capture.lines(), ElementsAre(Out(kCalled), Out(kLoaded)));
    EXPECT_EQ(JvmtiHandler::getJavaVM(), jvm.vm());
    EXPECT_EQ(JvmtiHandler::getJvmti(), jvm.jvmti(0));
    // On-load alone leaves the flag false; only the VMInit callback sets it.
    EXPECT_FALSE(JvmtiHandler::isAgentInitialized());
}

TEST_F(AgentOnLoadTest, CallbackRecordHasExactlyThreeSlots) {
    ASSERT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr), 0);

    // The record is handed over whole; its size is the one setUpCalls also expects.
    ASSERT_EQ(jvm.callbackBytes.size(), 312u);
    EXPECT_EQ(jvm.callbacks.VMInit, &JvmtiHandler::vmInit);
    EXPECT_EQ(jvm.callbacks.VMDeath, &JvmtiHandler::vmDeath);
    EXPECT_EQ(jvm.callbacks.ClassFileLoadHook, &ClassTransformer::classFileLoadHook);
    // Every other slot is zero.
    jvmtiEventCallbacks rest = jvm.callbacks;
    // The three expected slots are blanked so that comparing with an all-zero record catches any
    // other callback being set.
    rest.VMInit = nullptr;
    rest.VMDeath = nullptr;
    rest.ClassFileLoadHook = nullptr;
    jvmtiEventCallbacks zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof(zero)), 0);
}

struct FailureCase {
    const char* name;
    std::function<void(fake::FakeJvm&)> arrange;
    // The expected calls are the first callsMade entries of setUpCalls(1), ending with the call
    // that fails.
    std::size_t callsMade;  // how many of the full set-up's calls happen
    const char* errorLine;
    // This is false only when GetEnv fails, since then no environment was ever stored.
    bool jvmtiKept;  // g_jvmti still holds the environment afterwards
};

// Gives gtest a readable label for each case and prints "(null)" when the case has no name.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << '"' << (c.name ? c.name : "(null)") << '"';
}

class AgentOnLoadFailureTest : public AgentOnLoadTest,
                               public testing::WithParamInterface<FailureCase> {};

TEST_P(AgentOnLoadFailureTest, LogsOneErrorLineAndReturnsMinusOne) {
    const FailureCase& c = GetParam();
    c.arrange(jvm);

    EXPECT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr), -1);

    std::vector<std::string> expected = fake::setUpCalls(1);
    // For example, AddCapabilitiesFails keeps 2 entries: GetEnv and AddCapabilities.
    expected.resize(c.callsMade);
    EXPECT_THAT(jvm.calls, ElementsAreArray(expected));
    EXPECT_THAT(capture.lines(), ElementsAre(Out(kCalled), Err(c.errorLine)));
    // Nothing done before the failure is undone.
    EXPECT_EQ(JvmtiHandler::getJavaVM(), jvm.vm());
    EXPECT_EQ(JvmtiHandler::getJvmti(), c.jvmtiKept ? jvm.jvmti(0) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AgentOnLoadFailureTest,
    testing::Values(
        FailureCase{"GetEnvFails", [](fake::FakeJvm& j) { j.getEnvResult = JNI_EVERSION; }, 1,
                    EMBERHOOK_LINE_NO_JVMTI, false},
        FailureCase{"GetEnvLeavesNull", [](fake::FakeJvm& j) { j.getEnvLeavesNull = true; }, 1,
                    EMBERHOOK_LINE_NO_JVMTI, false},
        FailureCase{"AddCapabilitiesFails",
                    [](fake::FakeJvm& j) { j.addCapabilitiesResult = JVMTI_ERROR_NOT_AVAILABLE; },
                    2, EMBERHOOK_LINE_NO_CAPABILITIES, true},
        FailureCase{"SetEventCallbacksFails",
                    [](fake::FakeJvm& j) { j.setEventCallbacksResult = JVMTI_ERROR_WRONG_PHASE; },
                    3, EMBERHOOK_LINE_NO_CALLBACKS, true},
        // Each event enable is checked, in order; the events before stay enabled.
        FailureCase{"EveryEnableFails",
                    [](fake::FakeJvm& j) {
                        // setEventNotificationModeFailsFor stays 0, so every enable fails. The
                        // first one, ClassFileLoadHook, is the fourth call, so the run stops after
                        // 4.
                        j.setEventNotificationModeResult = JVMTI_ERROR_INVALID_EVENT_TYPE;
                    },
                    4, EMBERHOOK_LINE_NO_EVENT("ClassFileLoadHook"), true},
        FailureCase{"EnableVmInitFails",
                    [](fake::FakeJvm& j) {
                        j.setEventNotificationModeResult = JVMTI_ERROR_WRONG_PHASE;
                        // Only VMInit fails. The hook enable before it succeeds, giving 5 calls.
                        j.setEventNotificationModeFailsFor = JVMTI_EVENT_VM_INIT;
                    },
                    5, EMBERHOOK_LINE_NO_EVENT("VMInit"), true},
        FailureCase{"EnableVmDeathFails",
                    [](fake::FakeJvm& j) {
                        j.setEventNotificationModeResult = JVMTI_ERROR_INTERNAL;
                        j.setEventNotificationModeFailsFor = JVMTI_EVENT_VM_DEATH;
                    },
                    6, EMBERHOOK_LINE_NO_EVENT("VMDeath"), true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(AgentOnLoadTest, SecondRunRepeatsEveryStepOnANewEnvironment) {
    ASSERT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr), 0);
    // A separate fake starts its own environment count, so its calls match setUpCalls(1) even
    // though it loads second.
    fake::FakeJvm other;
    ASSERT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(other.vm(), nullptr, nullptr), 0);
    ASSERT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr), 0);

    std::vector<std::string> expected = fake::setUpCalls(1);
    for (const std::string& call : fake::setUpCalls(2)) expected.push_back(call);
    EXPECT_THAT(jvm.calls, ElementsAreArray(expected));
    EXPECT_THAT(other.calls, ElementsAreArray(fake::setUpCalls(1)));
    EXPECT_THAT(capture.lines(), ElementsAre(Out(kCalled), Out(kLoaded), Out(kCalled), Out(kLoaded),
                                             Out(kCalled), Out(kLoaded)));
    // The third run, on the same fake, got that fake's second environment, and the last load's
    // handle is the one kept.
    EXPECT_EQ(JvmtiHandler::getJvmti(), jvm.jvmti(1));
    EXPECT_EQ(JvmtiHandler::getJavaVM(), jvm.vm());
}

// The VM lifecycle callbacks.

TEST_F(AgentOnLoadTest, VmInitTakesTheEventsEnvironmentAndSetsTheFlag) {
    ASSERT_EQ(EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr), 0);
    // Only the callbacks' own lines remain to be checked.
    capture.clear();

    // jvmti(2) was never handed out by GetEnv, so finding it stored proves vmInit adopts the
    // event's environment.
    JvmtiHandler::vmInit(jvm.jvmti(2), jvm.jni(), nullptr);
    EXPECT_EQ(JvmtiHandler::getJvmti(), jvm.jvmti(2));
    EXPECT_TRUE(JvmtiHandler::isAgentInitialized());

    JvmtiHandler::vmDeath(jvm.jvmti(2), jvm.jni());
    EXPECT_FALSE(JvmtiHandler::isAgentInitialized());
    // Nothing resets the handles at VM death.
    EXPECT_EQ(JvmtiHandler::getJvmti(), jvm.jvmti(2));
    EXPECT_EQ(JvmtiHandler::getJavaVM(), jvm.vm());

    EXPECT_THAT(capture.lines(),
                ElementsAre(Out(EMBERHOOK_LINE_VM_INITIALIZED), Out(EMBERHOOK_LINE_AGENT_READY),
                            Out(EMBERHOOK_LINE_VM_SHUTTING_DOWN)));
    EXPECT_THAT(jvm.calls, ElementsAreArray(fake::setUpCalls(1)));  // the callbacks call no JVMTI
}

TEST_F(AgentOnLoadTest, VmDeathWithoutVmInit) {
    // Null arguments with no prior load show that vmDeath only logs and clears the flag here.
    JvmtiHandler::vmDeath(nullptr, nullptr);
    EXPECT_FALSE(JvmtiHandler::isAgentInitialized());
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_VM_SHUTTING_DOWN)));
}

}  // namespace
