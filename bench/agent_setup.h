// The JVMTI set-up the benchmark agents share with Emberhook: the same four
// capabilities and the same three events, with the caller's callbacks.
#pragma once

#include <jni.h>
#include <jvmti.h>

#include <cstring>

inline jint setUpLikeEmberhook(JavaVM* vm, jvmtiEventVMInit vmInit, jvmtiEventVMDeath vmDeath,
                               jvmtiEventClassFileLoadHook classFileLoadHook) {
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK ||
        jvmti == nullptr) {
        return -1;
    }
    jvmtiCapabilities caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.can_get_bytecodes = 1;
    caps.can_generate_all_class_hook_events = 1;
    caps.can_retransform_classes = 1;
    caps.can_retransform_any_class = 1;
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
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, nullptr);
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr);
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr);
    return 0;
}
