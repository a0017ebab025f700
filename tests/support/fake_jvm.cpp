/*
 * Fills fake JavaVM, JNIEnv and jvmtiEnv function tables whose entries log each call as a string
 * in the owning FakeJvm's calls list and return whatever result the test has set on it. Each table
 * sits behind a slot that holds its owner and an id, and each callback casts the pointer it is
 * given back to that slot. Allocate keeps every buffer it hands out so the destructor can free
 * them. setUpCalls builds the call log a successful set-up is expected to leave.
 */
#include "fake_jvm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

JvmtiEnvSlot* slotOf(jvmtiEnv* env) {
    return reinterpret_cast<JvmtiEnvSlot*>(env);
}

// getEnvLeavesNull is checked first, so it writes null even when getEnvResult is JNI_OK.
// Otherwise, on success, envs are handed out round robin: nextEnv modulo kEnvCount, so the call
// after the last env wraps back to the first.
jint JNICALL getEnv(JavaVM* vm, void** penv, jint version) {
    FakeJvm* jvm = reinterpret_cast<JavaVMSlot*>(vm)->owner;
    jvm->calls.push_back("GetEnv(" + hex(static_cast<std::uint32_t>(version)) + ")");
    if (jvm->getEnvLeavesNull) {
        *penv = nullptr;
        return jvm->getEnvResult;
    }
    if (jvm->getEnvResult != JNI_OK) return jvm->getEnvResult;
    *penv = jvm->jvmti(jvm->nextEnv % FakeJvm::kEnvCount);
    ++jvm->nextEnv;
    return JNI_OK;
}

jint JNICALL getJavaVM(JNIEnv* env, JavaVM** vm) {
    FakeJvm* jvm = reinterpret_cast<JNIEnvSlot*>(env)->owner;
    jvm->calls.push_back("GetJavaVM");
    if (jvm->getJavaVMResult != JNI_OK) return jvm->getJavaVMResult;
    *vm = jvm->vm();
    return JNI_OK;
}

jvmtiError JNICALL addCapabilities(jvmtiEnv* env, const jvmtiCapabilities* caps) {
    JvmtiEnvSlot* slot = slotOf(env);
    FakeJvm* jvm = slot->owner;
    // Copies only as many bytes as capabilityWords holds. The log shows the first two words in
    // hex, which setUpCalls expects as 0x6004000008 and 0x0.
    std::memcpy(jvm->capabilityWords.data(), caps, sizeof(jvm->capabilityWords));
    jvm->calls.push_back("env" + std::to_string(slot->id) + ".AddCapabilities(" +
                         hex(jvm->capabilityWords[0]) + ", " + hex(jvm->capabilityWords[1]) + ")");
    return jvm->addCapabilitiesResult;
}

jvmtiError JNICALL setEventCallbacks(jvmtiEnv* env, const jvmtiEventCallbacks* callbacks,
                                     jint size) {
    JvmtiEnvSlot* slot = slotOf(env);
    FakeJvm* jvm = slot->owner;
    jvm->calls.push_back("env" + std::to_string(slot->id) + ".SetEventCallbacks(" +
                         std::to_string(size) + ")");
    const auto* bytes = reinterpret_cast<const unsigned char*>(callbacks);
    // callbackBytes keeps exactly the size the caller passed, for tests that inspect it, while
    // callbacks receives a fixed-size copy so the test can call the handlers.
    jvm->callbackBytes.assign(bytes, bytes + size);
    std::memcpy(&jvm->callbacks, callbacks, sizeof(jvm->callbacks));
    return jvm->setEventCallbacksResult;
}

jvmtiError JNICALL setEventNotificationMode(jvmtiEnv* env, jvmtiEventMode mode, jvmtiEvent event,
                                            jthread thread, ...) {
    JvmtiEnvSlot* slot = slotOf(env);
    FakeJvm* jvm = slot->owner;
    jvm->calls.push_back("env" + std::to_string(slot->id) + ".SetEventNotificationMode(" +
                         std::to_string(mode) + ", " + std::to_string(event) + ", " +
                         (thread == nullptr ? "null" : "thread") + ")");
    // With a nonzero setEventNotificationModeFailsFor, only that event gets
    // setEventNotificationModeResult and every other event succeeds. With zero, every call returns
    // the configured result.
    if (jvm->setEventNotificationModeFailsFor != 0 &&
        jvm->setEventNotificationModeFailsFor != event) {
        return JVMTI_ERROR_NONE;
    }
    return jvm->setEventNotificationModeResult;
}

jvmtiError JNICALL allocate(jvmtiEnv* env, jlong size, unsigned char** mem) {
    JvmtiEnvSlot* slot = slotOf(env);
    FakeJvm* jvm = slot->owner;
    jvm->calls.push_back("env" + std::to_string(slot->id) + ".Allocate(" + std::to_string(size) +
                         ")");
    // Reports success without ever writing *mem, so the caller's pointer keeps whatever it held
    // before the call.
    if (jvm->allocateLeavesNull) return JVMTI_ERROR_NONE;
    if (jvm->allocateResult != JVMTI_ERROR_NONE) return jvm->allocateResult;
    // As the JVM does: a size below zero is refused, zero gives a null buffer.
    if (size < 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    if (size == 0) {
        *mem = nullptr;
        return JVMTI_ERROR_NONE;
    }
    *mem = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (*mem == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
    // allocatedBy records the env id at the same index as the buffer in allocated.
    jvm->allocated.push_back(*mem);
    jvm->allocatedBy.push_back(slot->id);
    return JVMTI_ERROR_NONE;
}

}  // namespace

std::string hex(std::uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::vector<std::string> setUpCalls(int env) {
    const std::string e = "env" + std::to_string(env) + ".";
    // The expected log for env number env: one GetEnv, then capabilities, a callbacks size of 312,
    // and three enables with a null thread, in the order 54, 50, 51.
    return {"GetEnv(0x30010200)",
            e + "AddCapabilities(0x6004000008, 0x0)",
            e + "SetEventCallbacks(312)",
            e + "SetEventNotificationMode(1, 54, null)",
            e + "SetEventNotificationMode(1, 50, null)",
            e + "SetEventNotificationMode(1, 51, null)"};
}

FakeJvm::FakeJvm() {
    for (int i = 0; i < kEnvCount; ++i) {
        auto& table = jvmtiTables_[static_cast<std::size_t>(i)];
        table.AddCapabilities = addCapabilities;
        table.SetEventCallbacks = setEventCallbacks;
        table.SetEventNotificationMode = setEventNotificationMode;
        table.Allocate = allocate;
        auto& slot = envs_[static_cast<std::size_t>(i)];
        slot.env.functions = &table;
        slot.owner = this;
        // Ids start at 1, so the calls are logged as env1, env2 and so on.
        slot.id = i + 1;
    }
    invokeTable_.GetEnv = getEnv;
    vm_.vm.functions = &invokeTable_;
    vm_.owner = this;
    jniTable_.GetJavaVM = getJavaVM;
    jni_.env.functions = &jniTable_;
    jni_.owner = this;
}

FakeJvm::~FakeJvm() {
    for (unsigned char* buffer : allocated) std::free(buffer);
}

}  // namespace fake
