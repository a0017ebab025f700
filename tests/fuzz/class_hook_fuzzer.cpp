// The class-file-load hook with whatever a JVM could hand it: names of any
// bytes and length (or none), class data that is missing, short or empty,
// lengths of any sign, no environment, and an Allocate that fails. Each call
// is checked against a plain reference of what the hook must do: which names
// are excluded and which are targets, the Allocate call, the lines written,
// and the out-parameters, which only a copy may touch.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "class_name_lists.h"
#include "class_transformer.h"
#include "console_capture.h"
#include "fake_jvm.h"

namespace {

const auto& kTargets = reference::kTargetClasses;
const auto& kExcluded = reference::kExcludedPrefixes;

// Excluded: some prefix's first occurrence in the name is at its start.
bool referenceExcluded(const std::string& name) {
    for (const char* prefix : kExcluded) {
        if (name.find(prefix) == 0) return true;
    }
    return false;
}

bool referenceTarget(const std::string& name) {
    for (const char* target : kTargets) {
        if (name == target) return true;
    }
    return false;
}

[[noreturn]] void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "class hook: %s (name \"%s\", %zu bytes)\n", what, name.c_str(),
                 name.size());
    std::abort();
}

// A name built to land near the interesting places as often as far from them.
std::string makeName(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return kTargets[in.ConsumeIntegralInRange(0, 2)];
        case 1:
            return std::string(kExcluded[in.ConsumeIntegralInRange(0, 23)]) +
                   in.ConsumeRandomLengthString(64);
        case 2: {
            std::string name = kTargets[in.ConsumeIntegralInRange(0, 2)];
            name.resize(in.ConsumeIntegralInRange<std::size_t>(0, name.size() + 2), '$');
            return name + in.ConsumeRandomLengthString(8);
        }
        default:
            return in.ConsumeRandomLengthString(512);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool nullName = in.ConsumeIntegralInRange(0, 15) == 0;
    const bool nullData = in.ConsumeIntegralInRange(0, 15) == 0;
    const bool nullEnv = in.ConsumeIntegralInRange(0, 15) == 0;
    const int allocateMode = in.ConsumeIntegralInRange(0, 5);  // 4: fails, 5: leaves null
    const int lengthMode = in.ConsumeIntegralInRange(0, 3);
    const jint negative = in.ConsumeIntegralInRange<jint>(INT_MIN, -1);
    const std::string rawName = makeName(in);
    const std::vector<std::uint8_t> bytes = in.ConsumeRemainingBytes<std::uint8_t>();

    // The name as the JVM hands it: up to its first null byte, in a block of
    // exactly that size so that reading past it shows.
    const std::string name = rawName.substr(0, rawName.find('\0'));
    std::unique_ptr<char[]> nameBlock(new char[name.size() + 1]);
    std::memcpy(nameBlock.get(), name.c_str(), name.size() + 1);

    // Class data of exactly `length` bytes when the length is positive.
    jint length = 0;
    switch (lengthMode) {
        case 0:
        case 1:
            length = static_cast<jint>(bytes.size());
            break;
        case 2:
            length = 0;
            break;
        default:
            length = negative;
    }
    std::unique_ptr<unsigned char[]> classData(
        new unsigned char[length > 0 ? static_cast<std::size_t>(length) : 1]);
    if (length > 0) std::memcpy(classData.get(), bytes.data(), bytes.size());

    fake::FakeJvm jvm;
    if (allocateMode == 4) jvm.allocateResult = JVMTI_ERROR_OUT_OF_MEMORY;
    if (allocateMode == 5) jvm.allocateLeavesNull = true;
    fake::ConsoleCapture capture;

    unsigned char sentinel = 0;
    unsigned char* newData = &sentinel;
    jint newLength = -12345;
    ClassTransformer::classFileLoadHook(nullEnv ? nullptr : jvm.jvmti(1), jvm.jni(), nullptr,
                                        nullptr, nullName ? nullptr : nameBlock.get(), nullptr,
                                        length, nullData ? nullptr : classData.get(), &newLength,
                                        &newData);

    // What must have happened.
    const bool excluded = !nullName && referenceExcluded(name);
    const bool target = !nullName && !excluded && referenceTarget(name);
    const bool asksAllocate = target && !nullData && length != 0 && !nullEnv;
    const bool copied = asksAllocate && length > 0 && allocateMode < 4;

    if (!nullName) {
        if (ClassTransformer::isExcluded(name) != referenceExcluded(name)) {
            fail("isExcluded differs", name);
        }
        if (ClassTransformer::shouldTransform(name) != referenceTarget(name)) {
            fail("shouldTransform differs", name);
        }
    }

    std::vector<fake::Line> lines;
    if (target) lines.push_back(fake::Out("[Emberhook] Transforming class: " + name));
    if (copied) {
        lines.push_back(
            fake::Out("[Emberhook] Successfully copied class (no transformation applied)"));
    }
    if (capture.lines() != lines) fail("lines differ", name);

    std::vector<std::string> calls;
    if (asksAllocate) calls.push_back("env2.Allocate(" + std::to_string(length) + ")");
    if (jvm.calls != calls) fail("JVMTI calls differ", name);

    if (copied) {
        if (jvm.allocated.size() != 1 || newData != jvm.allocated[0]) fail("no new buffer", name);
        if (newLength != length) fail("wrong length", name);
        if (std::memcmp(newData, classData.get(), static_cast<std::size_t>(length)) != 0) {
            fail("copy differs", name);
        }
    } else if (newData != &sentinel || newLength != -12345) {
        fail("out-parameters touched without a copy", name);
    }
    return 0;
}
