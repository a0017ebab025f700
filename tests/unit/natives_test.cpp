#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../../src/agent/entry_points.h"
#include "console_capture.h"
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

using NativeFn = void(JNICALL*)(JNIEnv*, jobject);

struct InitRun {
    std::vector<fake::Line> lines;
    std::vector<std::string> calls;
    std::string readme;
};

// Runs an init entry point in a fresh working directory with no mods in it.
InitRun runInit(NativeFn init, bool getJavaVMFails = false) {
    fake::TempDir tmp;
    fake::WorkingDirectory cwd(tmp.path());
    fake::FakeJvm jvm;
    if (getJavaVMFails) jvm.getJavaVMResult = JNI_ERR;
    fake::ConsoleCapture capture;
    init(jvm.jni(), nullptr);
    return {capture.lines(), jvm.calls, fake::readBytes(tmp.path() / "mods" / "README.txt")};
}

const std::vector<fake::Line> kInitDiscovery = {
    Out("[Emberhook] Native agent initialized with Instrumentation"),
    Out("[Emberhook] Scanning for mods in: mods"), Out("[Emberhook] Created mods directory: mods")};

TEST(Natives, InitScansModsThenRunsTheSetUp) {
    InitRun run = runInit(Java_ru_kestrane_EmberhookAgent_nativeAgentInit);

    std::vector<fake::Line> expected = kInitDiscovery;
    expected.push_back(Out("[Emberhook] C++ Agent_OnLoad called!"));
    expected.push_back(Out("[Emberhook] C++ Agent loaded successfully!"));
    EXPECT_THAT(run.lines, ElementsAreArray(expected));
    std::vector<std::string> calls = {"GetJavaVM"};
    for (const std::string& call : fake::setUpCalls(1)) calls.push_back(call);
    EXPECT_THAT(run.calls, ElementsAreArray(calls));
    EXPECT_EQ(run.readme, fake::modsReadme());
}

TEST(Natives, InitStopsWhenGetJavaVMFailsAfterDiscovery) {
    InitRun run = runInit(Java_ru_kestrane_EmberhookAgent_nativeAgentInit, true);

    std::vector<fake::Line> expected = kInitDiscovery;
    expected.push_back(Err("[Emberhook] FATAL: Unable to get JavaVM from JNIEnv!"));
    EXPECT_THAT(run.lines, ElementsAreArray(expected));
    EXPECT_THAT(run.calls, ElementsAre("GetJavaVM"));  // no set-up
    EXPECT_EQ(run.readme, fake::modsReadme());
}

TEST(Natives, ClassLessInitBehavesLikeTheClassBoundOne) {
    for (bool fails : {false, true}) {
        InitRun bound = runInit(Java_ru_kestrane_EmberhookAgent_nativeAgentInit, fails);
        InitRun alias = runInit(Java_nativeAgentInit, fails);
        EXPECT_EQ(alias.lines, bound.lines);
        EXPECT_EQ(alias.calls, bound.calls);
        EXPECT_EQ(alias.readme, bound.readme);
    }
}

TEST(Natives, StartAndCleanupOnlyLog) {
    fake::FakeJvm jvm;
    fake::ConsoleCapture capture;
    JvmtiHandler::setAgentInitialized(true);
    Java_ru_kestrane_EmberhookAgent_nativeAgentStart(jvm.jni(), nullptr);
    Java_nativeAgentStart(jvm.jni(), nullptr);
    Java_org_kestrane_EmberhookAgent_nativeCleanup(jvm.jni(), nullptr);
    EXPECT_THAT(capture.lines(), ElementsAre(Out("[Emberhook] Native agent started from Java"),
                                             Out("[Emberhook] Native agent started from Java"),
                                             Out("[Emberhook] Native cleanup called")));
    EXPECT_TRUE(jvm.calls.empty());
    EXPECT_TRUE(JvmtiHandler::isAgentInitialized());  // clean-up changes no state
}

}  // namespace
