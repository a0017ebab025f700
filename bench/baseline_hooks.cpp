#include "baseline_hooks.h"

#include <set>
#include <string>

namespace bench {
namespace {

const std::set<std::string> kTargets = {
    "net/minecraft/client/Minecraft",
    "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer",
};

const std::set<std::string> kExcluded = {
    "java/",
    "javax/",
    "sun/",
    "jdk/",
    "com/sun/",
    "org/prismlauncher/",
    "org/gtm/",
    "com/google/",
    "org/apache/",
    "org/slf4j/",
    "org/lwjgl/",
    "org/objectweb/",
    "io/",
    "okhttp3/",
    "okio/",
    "kotlin/",
    "scala/",
    "org/json/",
    "com/mojang/",
    "org/spongepowered/",
    "org/reflections/",
    "oshi/",
    "net/minecrell/",
    "org/checkerframework/",
};

unsigned long g_targetsSeen = 0;

bool excluded(const std::string& className) {
    for (const std::string& prefix : kExcluded) {
        if (className.find(prefix) == 0) return true;
    }
    return false;
}

}  // namespace

void JNICALL emptyHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char*, jobject, jint,
                       const unsigned char*, jint*, unsigned char**) {}

void JNICALL plainHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                       const unsigned char*, jint*, unsigned char**) {
    if (name == nullptr) return;
    std::string className(name);
    if (excluded(className)) return;
    if (kTargets.find(className) != kTargets.end()) ++g_targetsSeen;
}

bool plainIsExcluded(const char* name) {
    return excluded(name);
}

unsigned long plainTargetsSeen() {
    return g_targetsSeen;
}

}  // namespace bench
