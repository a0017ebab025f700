/*
 * Implements the three baseline class-load hooks and the standalone prefix test over the same two
 * lists, reference::kTargetClasses and kExcludedPrefixes. The plain hook and plainIsExcluded read
 * std::set copies that are built during static initialization. The memcmp hook reads constexpr
 * string_view arrays that point at the same literals. Both counting hooks add to one global
 * counter, and baselineTargetsSeen returns the sum.
 */
#include "baseline_hooks.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "class_name_lists.h"

namespace bench {
namespace {

// The plain reading keeps both lists in ordered sets of strings.
const std::set<std::string> kTargets(reference::kTargetClasses.begin(),
                                     reference::kTargetClasses.end());
const std::set<std::string> kExcluded(reference::kExcludedPrefixes.begin(),
                                      reference::kExcludedPrefixes.end());

// The memcmp walk keeps them as views of the literals.
template <std::size_t N>
constexpr std::array<std::string_view, N> views(const std::array<const char*, N>& list) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = list[i];
    return out;
}
// These are built at compile time, so the walk pays no start-up cost and each call does only
// comparisons.
constexpr auto kTargetViews = views(reference::kTargetClasses);
constexpr auto kExcludedViews = views(reference::kExcludedPrefixes);

// plainHook and memcmpWalkHook both add to this counter, so any count from either one makes
// baselineTargetsSeen nonzero.
unsigned long g_targetsSeen = 0;

bool excluded(const std::string& className) {
    for (const std::string& prefix : kExcluded) {
        // find() == 0 means the name starts with the prefix. When it does not, find keeps
        // searching the rest of the name, and that search is part of the plain reading's cost.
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

void JNICALL memcmpWalkHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                            const unsigned char*, jint*, unsigned char**) {
    if (name == nullptr) return;
    const std::string_view className(name);
    for (std::string_view prefix : kExcludedViews) {
        // The size check keeps memcmp from reading past the name's terminator. For example, a
        // 5-character prefix is skipped for "a$a", which has 3 characters.
        if (prefix.size() <= className.size() &&
            std::memcmp(prefix.data(), className.data(), prefix.size()) == 0) {
            return;
        }
    }
    for (std::string_view target : kTargetViews) {
        // There is no break after a match, so every target is compared for every name and the cost
        // per name does not depend on which target matched.
        if (className == target) ++g_targetsSeen;
    }
}

bool plainIsExcluded(const char* name) {
    return excluded(name);
}

unsigned long baselineTargetsSeen() {
    return g_targetsSeen;
}

}  // namespace bench
