// The JVMTI set-up the benchmark agents share with Emberhook: its four
// capabilities and its three events (src/agent/jvmti_requests.h), with the
// caller's callbacks.
#pragma once

#include <jni.h>
#include <jvmti.h>

#include <cstring>

#include "../src/agent/jvmti_requests.h"

// Gets a JVMTI 1.2 environment, adds the capabilities agent::capabilities() returns, installs the
// three given callbacks into a zeroed table so that every other callback stays null, then enables
// each event in agent::kEvents with a null thread, which in JVMTI means every thread. Returns -1
// if the environment, the capabilities or the callbacks fail, and 0 otherwise; a failure to enable
// an event is not checked and still returns 0.
inline jint setUpLikeEmberhook(JavaVM* vm, jvmtiEventVMInit vmInit, jvmtiEventVMDeath vmDeath,
                               jvmtiEventClassFileLoadHook classFileLoadHook) {
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK ||
        jvmti == nullptr) {
        return -1;
    }
    jvmtiCapabilities caps = agent::capabilities();
    if (jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return -1;

    jvmtiEventCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.VMInit = vmInit;
    callbacks.VMDeath = vmDeath;
    callbacks.ClassFileLoadHook = classFileLoadHook;
    if (jvmti->SetEventCallbacks(&callbacks, static_cast<jint>(sizeof(callbacks))) !=
        JVMTI_ERROR_NONE) {
        return -1;
    }
    for (const agent::Event& event : agent::kEvents) {
        jvmti->SetEventNotificationMode(JVMTI_ENABLE, event.type, nullptr);
    }
    return 0;
}
