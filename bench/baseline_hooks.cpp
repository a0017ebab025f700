#include "baseline_hooks.h"

#include <set>
#include <string>

#include "class_name_lists.h"

namespace bench {
namespace {

// The plain reading keeps both lists in ordered sets of strings.
const std::set<std::string> kTargets(reference::kTargetClasses.begin(),
                                     reference::kTargetClasses.end());
const std::set<std::string> kExcluded(reference::kExcludedPrefixes.begin(),
                                      reference::kExcludedPrefixes.end());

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
