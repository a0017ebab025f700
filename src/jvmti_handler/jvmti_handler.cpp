#include "jvmti_handler.h"

#include "../console/console.h"

namespace JvmtiHandler {

void JNICALL vmInit(jvmtiEnv* jvmti_env, JNIEnv*, jthread) noexcept {
    console::info({"VM Initialized - Minecraft starting soon"});
    // The environment the event carries is the one in use from now on.
    setJvmti(jvmti_env);
    setAgentInitialized(true);
    console::info({"Agent ready for class transformation"});
}

void JNICALL vmDeath(jvmtiEnv*, JNIEnv*) noexcept {
    console::info({"VM Shutting down"});
    setAgentInitialized(false);
}

}  // namespace JvmtiHandler
