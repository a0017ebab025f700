// What the agent asks of JVMTI: four capabilities, and three events, enabled
// in this order. The benchmark agents set themselves up from the same lists,
// so that they cost the JVM what Emberhook costs it.
#pragma once

#include <jvmti.h>

#include <cstring>

namespace agent {

inline jvmtiCapabilities capabilities() {
    jvmtiCapabilities caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.can_get_bytecodes = 1;
    caps.can_generate_all_class_hook_events = 1;
    caps.can_retransform_classes = 1;
    caps.can_retransform_any_class = 1;
    return caps;
}

struct Event {
    jvmtiEvent type;
    const char* name;
};

// The hook first, so no class slips past between the calls.
inline constexpr Event kEvents[] = {
    {JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, "ClassFileLoadHook"},
    {JVMTI_EVENT_VM_INIT, "VMInit"},
    {JVMTI_EVENT_VM_DEATH, "VMDeath"},
};

}  // namespace agent
