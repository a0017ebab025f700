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
constexpr auto kTargetViews = views(reference::kTargetClasses);
constexpr auto kExcludedViews = views(reference::kExcludedPrefixes);

// The shared-head hook's table: what follows the bytes every target begins
// with ("net/minecraft/"), null-terminated, side by side in one block, with
// the point where each target parts from the first.
constexpr std::size_t sharedLength(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

constexpr std::size_t sharedHeadLength() {
    std::size_t n = kTargetViews[0].size();
    for (std::string_view target : kTargetViews) {
        const std::size_t shared = sharedLength(kTargetViews[0], target);
        if (shared < n) n = shared;
    }
    return n;
}

constexpr std::string_view kSharedHead = kTargetViews[0].substr(0, sharedHeadLength());

constexpr std::size_t longestRest() {
    std::size_t n = 0;
    for (std::string_view target : kTargetViews) {
        if (target.size() - kSharedHead.size() > n) n = target.size() - kSharedHead.size();
    }
    return n;
}

struct TargetRests {
    std::array<std::array<char, longestRest() + 1>, kTargetViews.size()> bytes{};
    std::array<std::size_t, kTargetViews.size()> partingPoints{};
};

constexpr TargetRests targetRests() {
    TargetRests rests;
    for (std::size_t i = 0; i < kTargetViews.size(); ++i) {
        const std::string_view rest = kTargetViews[i].substr(kSharedHead.size());
        for (std::size_t j = 0; j < rest.size(); ++j) rests.bytes[i][j] = rest[j];
        rests.partingPoints[i] = sharedLength(kTargetViews[0].substr(kSharedHead.size()), rest);
    }
    return rests;
}

alignas(64) constexpr TargetRests kTargetRests = targetRests();

bool beginsWith(const char* name, std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (name[i] != text[i]) return false;
    }
    return true;
}

bool sameFrom(const char* name, const char* text, std::size_t from) noexcept {
    for (std::size_t i = from;; ++i) {
        if (name[i] != text[i]) return false;
        if (text[i] == '\0') return true;
    }
}

std::string_view targetNamed(const char* name) noexcept {
    const char* rest = name + kSharedHead.size();
    const char* first = kTargetRests.bytes[0].data();
    std::size_t agreed = 0;
    while (first[agreed] != '\0' && rest[agreed] == first[agreed]) ++agreed;
    for (std::size_t i = 0; i < kTargetViews.size(); ++i) {
        if (agreed == kTargetRests.partingPoints[i] &&
            sameFrom(rest, kTargetRests.bytes[i].data(), agreed)) {
            return kTargetViews[i];
        }
    }
    return {};
}

bool walkExcluded(std::string_view className) noexcept {
    for (std::string_view prefix : kExcludedViews) {
        if (className.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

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

void JNICALL memcmpWalkHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                            const unsigned char*, jint*, unsigned char**) {
    if (name == nullptr) return;
    const std::string_view className(name);
    for (std::string_view prefix : kExcludedViews) {
        if (prefix.size() <= className.size() &&
            std::memcmp(prefix.data(), className.data(), prefix.size()) == 0) {
            return;
        }
    }
    for (std::string_view target : kTargetViews) {
        if (className == target) ++g_targetsSeen;
    }
}

void JNICALL sharedHeadHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                            const unsigned char*, jint*, unsigned char**) {
    if (name == nullptr) return;
    if (!beginsWith(name, kSharedHead)) return;
    const std::string_view className = targetNamed(name);
    if (className.empty()) return;
    if (walkExcluded(className)) return;
    ++g_targetsSeen;
}

bool plainIsExcluded(const char* name) {
    return excluded(name);
}

unsigned long baselineTargetsSeen() {
    return g_targetsSeen;
}

}  // namespace bench
