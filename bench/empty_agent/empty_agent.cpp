// A JVMTI agent that asks for the same capabilities and events as Emberhook
// and does nothing in any of them: the baseline for whole-JVM runs, so that
// what the JVM itself spends on posting class-load events to an agent is
// told apart from what Emberhook's hook spends on each.
#include <jni.h>
#include <jvmti.h>

#include "../agent_setup.h"

namespace {

void JNICALL vmInit(jvmtiEnv*, JNIEnv*, jthread) {}

void JNICALL vmDeath(jvmtiEnv*, JNIEnv*) {}

void JNICALL classFileLoadHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char*, jobject, jint,
                               const unsigned char*, jint*, unsigned char**) {}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char*, void*) {
    return setUpLikeEmberhook(vm, vmInit, vmDeath, classFileLoadHook);
}
