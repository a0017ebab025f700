// A small stand-in for the JVM: JavaVM, JNIEnv and JVMTI function tables that
// record each call and can be told to fail. Only the functions the agent uses
// are filled in; any other slot is null and would crash a test that reached it.
#pragma once

#include <jni.h>
#include <jvmti.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

class FakeJvm;

// Standard-layout wrappers: the JVM-side struct comes first, so the pointer the
// agent hands back converts to its owner.
struct JvmtiEnvSlot {
    _jvmtiEnv env;
    FakeJvm* owner;
    int id;
};
struct JavaVMSlot {
    JavaVM_ vm;
    FakeJvm* owner;
};
struct JNIEnvSlot {
    JNIEnv_ env;
    FakeJvm* owner;
};

class FakeJvm {
  public:
    static constexpr int kEnvCount = 3;

    FakeJvm();
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JavaVM* vm() { return &vm_.vm; }
    JNIEnv* jni() { return &jni_.env; }
    // The JVMTI environments GetEnv hands out, a new one for each request.
    jvmtiEnv* jvmti(int i) { return &envs_[static_cast<std::size_t>(i)].env; }

    // Knobs.
    jint getEnvResult = JNI_OK;
    bool getEnvLeavesNull = false;
    jvmtiError addCapabilitiesResult = JVMTI_ERROR_NONE;
    jvmtiError setEventCallbacksResult = JVMTI_ERROR_NONE;
    jvmtiError setEventNotificationModeResult = JVMTI_ERROR_NONE;
    // The one event whose SetEventNotificationMode gets the result above; 0
    // for every event.
    int setEventNotificationModeFailsFor = 0;
    jvmtiError allocateResult = JVMTI_ERROR_NONE;
    bool allocateLeavesNull = false;
    jint getJavaVMResult = JNI_OK;

    // What the agent did, in order: "GetEnv(0x30010200)", "AddCapabilities(...)", ...
    std::vector<std::string> calls;
    // The last capability record and callback record handed over.
    std::array<std::uint64_t, 2> capabilityWords{};
    std::vector<unsigned char> callbackBytes;
    jvmtiEventCallbacks callbacks{};
    // Buffers handed out by Allocate, and which environment handed out each.
    std::vector<unsigned char*> allocated;
    std::vector<int> allocatedBy;

    int nextEnv = 0;

  private:
    std::array<jvmtiInterface_1_, kEnvCount> jvmtiTables_{};
    std::array<JvmtiEnvSlot, kEnvCount> envs_{};
    JNIInvokeInterface_ invokeTable_{};
    JavaVMSlot vm_{};
    JNINativeInterface_ jniTable_{};
    JNIEnvSlot jni_{};
};

std::string hex(std::uint64_t value);

// What a whole, successful set-up asks of the fake JVM, in order, when GetEnv
// hands it environment number env: the JVMTI 1.2 environment, the four
// capabilities (0x6004000008), the 312-byte callback record, and the hook,
// VMInit and VMDeath enabled in that order.
std::vector<std::string> setUpCalls(int env);

}  // namespace fake
