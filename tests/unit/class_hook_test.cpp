/*
 * Drives ClassTransformer's class-file-load hook and its transformClass helper against a fake JVM
 * and a captured console. For a target name, the hook writes a transforming line, allocates a
 * block of the class's length through the event's environment, copies the bytes into it and hands
 * the block back through the out-parameters. For any other name, or a null one, it records no call
 * and writes nothing. Zero length, null data, a null environment or a failed Allocate still log
 * the transforming line but leave the out-parameters untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "class_transformer.h"
#include "console_capture.h"
#include "console_lines.h"
#include "fake_jvm.h"
#include "sized_names.h"

namespace {

using fake::Out;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

const char* const kCopied = EMBERHOOK_LINE_COPIED;

// The JVM calls the hook: no exception may leave it.
static_assert(noexcept(ClassTransformer::classFileLoadHook(nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, 0, nullptr, nullptr,
                                                           nullptr)),
              "the class-file-load hook must be noexcept");

// Fills n bytes with (i * 31 + 7) mod 256, e.g. 7, 38, 69 for the first three, so a copy of wrong
// or zeroed bytes fails the memcmp checks.
std::vector<unsigned char> classBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

struct HookCase {
    const char* label;
    const char* name;  // null: a class the JVM passes without a name
    jint length;       // class_data_len handed to the hook
    bool nullData;
    bool nullEnv;
    // Runs on the fresh FakeJvm before the hook, in the cases that make Allocate fail or leave its
    // result null; empty otherwise.
    std::function<void(fake::FakeJvm&)> arrange;
    bool copied;                           // out-parameters hold a fresh copy
    std::vector<std::string> allocations;  // Allocate calls expected
    // Expected stdout lines in order; an empty list means the hook must write nothing at all.
    std::vector<const char*> lines;
};

void PrintTo(const HookCase& c, std::ostream* os) {
    *os << '"' << (c.label ? c.label : "(null)") << '"';
}

class ClassHookTest : public testing::TestWithParam<HookCase> {};

TEST_P(ClassHookTest, Behaves) {
    const HookCase& c = GetParam();
    fake::FakeJvm jvm;
    if (c.arrange) c.arrange(jvm);
    fake::ConsoleCapture capture;

    std::vector<unsigned char> data = classBytes(1000);
    // The sentinel address and -777 are values a copy never yields, so the else branch below can
    // tell that neither out-parameter was written.
    unsigned char sentinel = 0;
    unsigned char* newData = &sentinel;
    jint newLength = -777;
    // The event's environment is env2; whatever set-up stored is not used.
    jvmtiEnv* eventEnv = c.nullEnv ? nullptr : jvm.jvmti(1);

    // Arguments follow the JVMTI ClassFileLoadHook order; the redefined class, the loader and the
    // protection domain are passed as null throughout.
    ClassTransformer::classFileLoadHook(eventEnv, jvm.jni(), nullptr, nullptr, c.name, nullptr,
                                        c.length, c.nullData ? nullptr : data.data(), &newLength,
                                        &newData);

    std::vector<fake::Line> expectedLines;
    for (const char* line : c.lines) expectedLines.push_back(Out(line));
    EXPECT_THAT(capture.lines(), ElementsAreArray(expectedLines));
    // jvm.calls must equal the expected list exactly, so an extra or missing Allocate fails the
    // case.
    EXPECT_THAT(jvm.calls, ElementsAreArray(c.allocations));
    if (c.copied) {
        // A copy means exactly one block was allocated and handed back, apart from the caller's
        // buffer, with the same length and bytes.
        ASSERT_EQ(jvm.allocated.size(), 1u);
        EXPECT_EQ(newData, jvm.allocated[0]);
        EXPECT_NE(newData, data.data());
        EXPECT_EQ(newLength, c.length);
        EXPECT_EQ(std::memcmp(newData, data.data(), static_cast<std::size_t>(c.length)), 0);
        // allocatedBy holding just 2 shows the one allocation went through env2, the environment
        // the event supplied.
        EXPECT_THAT(jvm.allocatedBy, ElementsAre(2));
    } else {
        // Every path that hands over no copy must leave both out-parameters as the caller set
        // them.
        EXPECT_EQ(newData, &sentinel);
        EXPECT_EQ(newLength, -777);
    }
}

// Pastes two string literals together, so it works only with a quoted name.
#define TRANSFORMING(name) EMBERHOOK_LINE_TRANSFORMING_HEAD name

// Test names come from each case's label. A target with copied false still expects the
// transforming line: the name check passes, and the failure comes later, from zero length, null
// data, a null environment or Allocate. A negative length such as -5 is passed to Allocate
// unchanged and refused there, so a call is recorded but nothing is copied.
INSTANTIATE_TEST_SUITE_P(
    Events, ClassHookTest,
    testing::Values(
        HookCase{"TargetIsCopied",
                 "net/minecraft/client/main/Main",
                 1000,
                 false,
                 false,
                 {},
                 true,
                 {"env2.Allocate(1000)"},
                 {TRANSFORMING("net/minecraft/client/main/Main"), kCopied}},
        HookCase{"ServerTargetIsCopied",
                 "net/minecraft/server/MinecraftServer",
                 17,
                 false,
                 false,
                 {},
                 true,
                 {"env2.Allocate(17)"},
                 {TRANSFORMING("net/minecraft/server/MinecraftServer"), kCopied}},
        HookCase{"NullName", nullptr, 1000, false, false, {}, false, {}, {}},
        HookCase{"ExcludedClass", "java/lang/String", 1000, false, false, {}, false, {}, {}},
        HookCase{
            "OrdinaryClass", "net/minecraft/world/World", 1000, false, false, {}, false, {}, {}},
        HookCase{"InnerClassOfTarget",
                 "net/minecraft/client/Minecraft$1",
                 1000,
                 false,
                 false,
                 {},
                 false,
                 {},
                 {}},
        HookCase{"ZeroLength",
                 "net/minecraft/client/Minecraft",
                 0,
                 false,
                 false,
                 {},
                 false,
                 {},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}},
        HookCase{"NullData",
                 "net/minecraft/client/Minecraft",
                 1000,
                 true,
                 false,
                 {},
                 false,
                 {},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}},
        HookCase{"NullEnvironment",
                 "net/minecraft/client/Minecraft",
                 1000,
                 false,
                 true,
                 {},
                 false,
                 {},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}},
        HookCase{"AllocateFails",
                 "net/minecraft/client/Minecraft",
                 1000,
                 false,
                 false,
                 [](fake::FakeJvm& j) { j.allocateResult = JVMTI_ERROR_OUT_OF_MEMORY; },
                 false,
                 {"env2.Allocate(1000)"},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}},
        HookCase{"AllocateLeavesNull",
                 "net/minecraft/client/Minecraft",
                 1000,
                 false,
                 false,
                 [](fake::FakeJvm& j) { j.allocateLeavesNull = true; },
                 false,
                 {"env2.Allocate(1000)"},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}},
        HookCase{"NegativeLengthIsRefusedByAllocate",
                 "net/minecraft/client/Minecraft",
                 -5,
                 false,
                 false,
                 {},
                 false,
                 {"env2.Allocate(-5)"},
                 {TRANSFORMING("net/minecraft/client/Minecraft")}}),
    [](const testing::TestParamInfo<HookCase>& info) { return info.param.label; });

// Loading the same target twice must copy twice: the hook keeps no record of names already seen,
// and each call gets its own block.
TEST(ClassHookRepeat, RetransformedTargetIsCopiedAgain) {
    fake::FakeJvm jvm;
    fake::ConsoleCapture capture;
    std::vector<unsigned char> data = classBytes(64);
    for (int i = 0; i < 2; ++i) {
        // Reset on each round so the second round's checks cannot pass on the first round's
        // values.
        unsigned char* newData = nullptr;
        jint newLength = 0;
        ClassTransformer::classFileLoadHook(jvm.jvmti(0), jvm.jni(), nullptr, nullptr,
                                            "net/minecraft/client/Minecraft", nullptr, 64,
                                            data.data(), &newLength, &newData);
        // ASSERT rather than EXPECT, so memcmp never reads through a null pointer when no copy was
        // made.
        ASSERT_EQ(newLength, 64);
        EXPECT_EQ(std::memcmp(newData, data.data(), 64), 0);
    }
    EXPECT_EQ(jvm.allocated.size(), 2u);
    EXPECT_NE(jvm.allocated[0], jvm.allocated[1]);
    EXPECT_THAT(capture.lines(),
                ElementsAre(Out(TRANSFORMING("net/minecraft/client/Minecraft")), Out(kCopied),
                            Out(TRANSFORMING("net/minecraft/client/Minecraft")), Out(kCopied)));
}

// Each name in a heap block of exactly its size: the hook reads nothing past
// the null (AddressSanitizer checks every byte) and copies exactly the targets.
TEST(ClassHookNames, ExactSizeBlocksCopyExactlyTheTargets) {
    std::vector<unsigned char> data = classBytes(100);
    for (const reference::SizedName& n : reference::sizedNames()) {
        SCOPED_TRACE("name \"" + n.name + "\"");
        // A fresh fake and capture for each name keep the allocation and line counts per name.
        fake::FakeJvm jvm;
        fake::ConsoleCapture capture;
        std::unique_ptr<char[]> name = reference::exactBlock(n.name);
        unsigned char sentinel = 0;
        unsigned char* newData = &sentinel;
        jint newLength = -1;
        ClassTransformer::classFileLoadHook(jvm.jvmti(0), jvm.jni(), nullptr, nullptr, name.get(),
                                            nullptr, 100, data.data(), &newLength, &newData);
        if (n.target) {
            ASSERT_EQ(jvm.allocated.size(), 1u);
            EXPECT_EQ(newData, jvm.allocated[0]);
            EXPECT_EQ(newLength, 100);
            EXPECT_EQ(std::memcmp(newData, data.data(), data.size()), 0);
            // n.name is a std::string, so the expected line is built at run time rather than by
            // literal pasting.
            EXPECT_THAT(capture.lines(),
                        ElementsAre(Out(EMBERHOOK_LINE_TRANSFORMING_HEAD + n.name), Out(kCopied)));
        } else {
            EXPECT_EQ(newData, &sentinel);
            EXPECT_EQ(newLength, -1);
            // A name that is not a target must not reach the fake JVM at all.
            EXPECT_THAT(jvm.calls, IsEmpty());
            EXPECT_THAT(capture.lines(), IsEmpty());
        }
    }
}

// transformClass on its own: the output pointer comes before the length.
TEST(TransformClass, ReturnsWhetherACopyWasHandedOver) {
    fake::FakeJvm jvm;
    fake::ConsoleCapture capture;
    // A 1,048,576-byte class, compared in full by memcmp below.
    std::vector<unsigned char> data = classBytes(1 << 20);
    unsigned char* out = nullptr;
    jint outLen = 0;
    // With a working Allocate, the call returns true and both out-parameters describe the copy.
    EXPECT_TRUE(ClassTransformer::transformClass(jvm.jvmti(0), data.data(),
                                                 static_cast<jint>(data.size()), &out, &outLen));
    EXPECT_EQ(outLen, 1 << 20);
    EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);

    // From here on Allocate fails, and each of the next three calls must return false: from the
    // refused allocation, from a zero length, or from a null environment.
    jvm.allocateResult = JVMTI_ERROR_OUT_OF_MEMORY;
    EXPECT_FALSE(ClassTransformer::transformClass(jvm.jvmti(0), data.data(), 10, &out, &outLen));
    EXPECT_FALSE(ClassTransformer::transformClass(jvm.jvmti(0), data.data(), 0, &out, &outLen));
    EXPECT_FALSE(ClassTransformer::transformClass(nullptr, data.data(), 10, &out, &outLen));
    EXPECT_EQ(outLen, 1 << 20);  // failures leave the out-parameters alone
    // transformClass writes only the copied line, once for its one success; the transforming line
    // comes from the hook, and the failures write nothing.
    EXPECT_THAT(capture.lines(), ElementsAre(Out(kCopied)));
}

}  // namespace
