// The JVM's ways in: the JVMTI entry point, the JNI natives the Java-side
// agent calls, and the process-wide agent state and mod registry.
#include <cstring>
#include <exception>
#include <mutex>

#include "../console/console.h"
#include "class_transformer.h"
#include "entry_points.h"
#include "jvmti_handler.h"
#include "jvmti_requests.h"
#include "mod_manager.h"
#include "pin.h"

// The callback record the JVM is handed is the JDK 21+ layout: 39 slots.
static_assert(sizeof(jvmtiEventCallbacks) == 312,
              "build against JDK 21 or newer JVMTI headers (312-byte jvmtiEventCallbacks)");

namespace {

jvmtiEnv* g_jvmti = nullptr;
JavaVM* g_jvm = nullptr;
bool g_agent_initialized = false;

ModManager g_modManager;

jvmtiEventCallbacks agentCallbacks() {
    jvmtiEventCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.VMInit = &JvmtiHandler::vmInit;
    callbacks.VMDeath = &JvmtiHandler::vmDeath;
    callbacks.ClassFileLoadHook = &ClassTransformer::classFileLoadHook;
    return callbacks;
}

}  // namespace

namespace JvmtiHandler {

jvmtiEnv* getJvmti() {
    return g_jvmti;
}
JavaVM* getJavaVM() {
    return g_jvm;
}
bool isAgentInitialized() {
    return g_agent_initialized;
}
void setJvmti(jvmtiEnv* jvmti) {
    g_jvmti = jvmti;
}
void setJavaVM(JavaVM* vm) {
    g_jvm = vm;
}
void setAgentInitialized(bool initialized) {
    g_agent_initialized = initialized;
}

}  // namespace JvmtiHandler

namespace {

jint setUp(JavaVM* vm) noexcept {
    console::info({"C++ Agent_OnLoad called!"});
    JvmtiHandler::setJavaVM(vm);

    // GetEnv writes straight into g_jvmti; whatever it leaves there stays.
    if (vm->GetEnv(reinterpret_cast<void**>(&g_jvmti), JVMTI_VERSION_1_2) != JNI_OK ||
        g_jvmti == nullptr) {
        console::error({"ERROR: Unable to access JVMTI!"});
        return -1;
    }

    jvmtiCapabilities caps = agent::capabilities();
    if (g_jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) {
        console::error({"ERROR: Unable to set JVMTI capabilities!"});
        return -1;
    }

    // From here on the JVM holds pointers into the library, so it must stay
    // loaded whatever becomes of the class loader or handle that loaded it.
    if (!agent::pinLibrary()) {
        console::error({"ERROR: Unable to keep the library loaded!"});
        return -1;
    }

    jvmtiEventCallbacks callbacks = agentCallbacks();
    if (g_jvmti->SetEventCallbacks(&callbacks, static_cast<jint>(sizeof(callbacks))) !=
        JVMTI_ERROR_NONE) {
        console::error({"ERROR: Unable to set JVMTI callbacks!"});
        return -1;
    }

    // In order, the hook first. A failure stops there; events already
    // enabled stay so.
    for (const agent::Event& event : agent::kEvents) {
        if (g_jvmti->SetEventNotificationMode(JVMTI_ENABLE, event.type, nullptr) !=
            JVMTI_ERROR_NONE) {
            console::error({"ERROR: Unable to enable the ", event.name, " event!"});
            return -1;
        }
    }

    console::info({"C++ Agent loaded successfully!"});
    return 0;
}

}  // namespace

// Without noexcept, as jvmti.h declares it (entry_points.h says why).
extern "C" JNIEXPORT jint JNICALL EMBERHOOK_EXPORT_AGENT_ONLOAD(JavaVM* vm, char* /*options*/,
                                                                void* /*reserved*/) {
    return setUp(vm);
}

// The JNI natives. Nothing may unwind into the JVM from here, so each one
// stops any exception at its boundary; the work they call logs its own
// failures.

extern "C" JNIEXPORT void JNICALL EMBERHOOK_EXPORT_NATIVE_START(JNIEnv*, jclass) noexcept {
    console::info({"Native agent started from Java"});
}

// Class-less alias, for callers that look the symbol up by this name.
extern "C" JNIEXPORT void JNICALL EMBERHOOK_EXPORT_NATIVE_START_ALIAS(JNIEnv* env,
                                                                      jclass cls) noexcept {
    EMBERHOOK_EXPORT_NATIVE_START(env, cls);
}

namespace {

// Launchers may load the library and call init themselves, from any thread:
// one init at a time, each one whole (the registry and the agent's handles
// are plain data). Constant-initialised, so usable at any point of the
// library's life.
std::mutex g_initMutex;

}  // namespace

extern "C" JNIEXPORT void JNICALL
EMBERHOOK_EXPORT_NATIVE_INIT(JNIEnv* env, jclass, jobject /*instrumentation*/) noexcept {
    // Running unserialised would bring the race back: without the lock there
    // is no init.
    try {
        g_initMutex.lock();
    } catch (const std::exception& e) {
        console::error({"ERROR: Unable to initialize the native agent: ", e.what()});
        return;
    }
    const std::lock_guard<std::mutex> lock(g_initMutex, std::adopt_lock);
    try {
        console::info({"Native agent initialized with Instrumentation"});
        // The registry is filled even when the JVMTI set-up below fails.
        g_modManager.discoverMods("mods");

        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) != JNI_OK) {
            console::error({"FATAL: Unable to get JavaVM from JNIEnv!"});
            return;
        }
        setUp(vm);
    } catch (...) {
    }
}

// Class-less alias, for callers that look the symbol up by this name.
extern "C" JNIEXPORT void JNICALL
EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS(JNIEnv* env, jclass cls, jobject instrumentation) noexcept {
    EMBERHOOK_EXPORT_NATIVE_INIT(env, cls, instrumentation);
}

// Only says so: the hook stays installed and the registry keeps its records.
extern "C" JNIEXPORT void JNICALL EMBERHOOK_EXPORT_NATIVE_CLEANUP(JNIEnv*, jclass) noexcept {
    console::info({"Native cleanup called"});
}
