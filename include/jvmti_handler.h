// Process-wide agent state and the VM lifecycle callbacks.
//
// The state itself lives in the agent unit; the accessors are plain reads and
// writes with no checks. vmInit and vmDeath change it only through the setters.
#pragma once

#include <jni.h>
#include <jvmti.h>

namespace JvmtiHandler {

jvmtiEnv* getJvmti();
JavaVM* getJavaVM();
bool isAgentInitialized();
void setJvmti(jvmtiEnv* jvmti);
void setJavaVM(JavaVM* vm);
void setAgentInitialized(bool initialized);

void JNICALL vmInit(jvmtiEnv* jvmti_env, JNIEnv* jni_env, jthread thread) noexcept;
void JNICALL vmDeath(jvmtiEnv* jvmti_env, JNIEnv* jni_env) noexcept;

}  // namespace JvmtiHandler
