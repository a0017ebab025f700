#include "class_transformer.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <type_traits>

#include "../console/console.h"

namespace {

// The filter's two lists. The hook reads only these and a table made from
// them at compile time: constant data with no destructor, so a class that
// loads while exit() runs the library's destructors, or after them, is handled
// like any other.
constexpr std::array<std::string_view, 3> kTargetList = {
    "net/minecraft/client/Minecraft",
    "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer",
};

constexpr std::array<std::string_view, 24> kExcludedList = {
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

static_assert(std::is_trivially_destructible_v<decltype(kTargetList)> &&
                  std::is_trivially_destructible_v<decltype(kExcludedList)>,
              "the hook's lists must outlive every destructor");

// The same lists as ordered sets, ordered byte-wise with bytes as unsigned
// values. shouldTransform looks names up in TARGET_CLASSES; the hook uses
// neither set, since exit() frees them while classes may still load.
using NameSet = std::set<std::string, std::less<>>;

const NameSet TARGET_CLASSES(kTargetList.begin(), kTargetList.end());
const NameSet EXCLUDED_PREFIXES(kExcludedList.begin(), kExcludedList.end());

// The hook compares names with the targets byte by byte, up to the first
// difference; a name's null ends the comparison only if no target holds a
// null byte. An empty view stands for "no target".
constexpr bool targetsAreComparable() {
    for (std::string_view target : kTargetList) {
        if (target.empty()) return false;
        for (char c : target) {
            if (c == '\0') return false;
        }
    }
    return true;
}
static_assert(targetsAreComparable(), "every target must be a non-empty name without a null byte");

// How many leading bytes a and b share.
constexpr std::size_t sharedLength(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The bytes every target begins with ("net/minecraft/").
constexpr std::size_t sharedHeadLength() {
    std::size_t n = kTargetList[0].size();
    for (std::string_view target : kTargetList) {
        const std::size_t shared = sharedLength(kTargetList[0], target);
        if (shared < n) n = shared;
    }
    return n;
}

constexpr std::string_view kSharedHead = kTargetList[0].substr(0, sharedHeadLength());

// Whether name begins with text, compared byte by byte up to the first
// difference. text holds no null, so a null in name differs and nothing past
// it is read.
inline bool beginsWith(const char* name, std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (name[i] != text[i]) return false;
    }
    return true;
}

constexpr std::size_t longestRest() {
    std::size_t n = 0;
    for (std::string_view target : kTargetList) {
        if (target.size() - kSharedHead.size() > n) n = target.size() - kSharedHead.size();
    }
    return n;
}

// What follows kSharedHead in each target, null-terminated, side by side in
// one small block, with the point where each parts from the first target's:
// the number of bytes they share (for the first, all of its own). In a JVM
// the hook mostly runs with cold caches; one block costs one memory access
// where literals behind pointers cost one after another.
struct TargetRests {
    std::array<std::array<char, longestRest() + 1>, kTargetList.size()> bytes{};
    std::array<std::size_t, kTargetList.size()> partingPoints{};
};

constexpr TargetRests targetRests() {
    TargetRests rests;
    for (std::size_t i = 0; i < kTargetList.size(); ++i) {
        const std::string_view rest = kTargetList[i].substr(kSharedHead.size());
        for (std::size_t j = 0; j < rest.size(); ++j) rests.bytes[i][j] = rest[j];
        rests.partingPoints[i] = sharedLength(kTargetList[0].substr(kSharedHead.size()), rest);
    }
    return rests;
}

alignas(64) constexpr TargetRests kTargetRests = targetRests();
static_assert(std::is_trivially_destructible_v<TargetRests>,
              "the hook's table must outlive every destructor");

// Whether name, from position `from` on, equals the null-terminated text from
// the same position, its null included. Compared byte by byte up to the first
// difference, so nothing past the name's null is read; the caller knows that
// the name's bytes before `from` are not null.
inline bool sameFrom(const char* name, const char* text, std::size_t from) noexcept {
    for (std::size_t i = from;; ++i) {
        if (name[i] != text[i]) return false;
        if (text[i] == '\0') return true;
    }
}

// The target that name is, byte for byte, or an empty view. name begins with
// kSharedHead, so only the rests are compared: first with the first target's,
// up to the first difference. A name can be another target only if it parts
// from the first one exactly where that target does; then the bytes before
// that point are known, and the comparison goes on from there.
std::string_view targetNamed(const char* name) noexcept {
    const char* rest = name + kSharedHead.size();
    const char* first = kTargetRests.bytes[0].data();
    std::size_t agreed = 0;
    while (first[agreed] != '\0' && rest[agreed] == first[agreed]) ++agreed;
    for (std::size_t i = 0; i < kTargetList.size(); ++i) {
        if (agreed == kTargetRests.partingPoints[i] &&
            sameFrom(rest, kTargetRests.bytes[i].data(), agreed)) {
            return kTargetList[i];
        }
    }
    return {};
}

}  // namespace

namespace ClassTransformer {

bool shouldTransform(const std::string& className) {
    return TARGET_CLASSES.find(className) != TARGET_CLASSES.end();
}

bool isExcluded(std::string_view className) noexcept {
    for (std::string_view prefix : kExcludedList) {
        if (className.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

void JNICALL classFileLoadHook(jvmtiEnv* jvmti_env, JNIEnv*, jclass, jobject, const char* name,
                               jobject, jint class_data_len, const unsigned char* class_data,
                               jint* new_class_data_len, unsigned char** new_class_data) {
    // The JVM passes no name for some classes (hidden and anonymous ones).
    if (name == nullptr) return;
    // A class is copied only when it is a target that no prefix excludes. Both
    // tests only read, so asking first whether the name can be a target at
    // all changes no outcome; a name that does not begin as the targets do
    // leaves here at its first differing byte, without being measured.
    if (!beginsWith(name, kSharedHead)) return;
    const std::string_view className = targetNamed(name);
    if (className.empty()) return;
    if (isExcluded(className)) return;

    console::info({"Transforming class: ", className});
    // Bytecode rewriting goes here; for now the JVM gets an unchanged copy.
    transformClass(jvmti_env, class_data, class_data_len, new_class_data, new_class_data_len);
}

bool transformClass(jvmtiEnv* jvmti_env, const unsigned char* src, jint len, unsigned char** out,
                    jint* outLen) noexcept {
    if (src == nullptr || len == 0) return false;
    if (jvmti_env == nullptr) return false;

    // A negative length goes to Allocate as it is; JVMTI refuses a size below zero.
    unsigned char* buffer = nullptr;
    if (jvmti_env->Allocate(static_cast<jlong>(len), &buffer) != JVMTI_ERROR_NONE ||
        buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, src, static_cast<std::size_t>(len));
    *out = buffer;
    *outLen = len;
    console::info({"Successfully copied class (no transformation applied)"});
    return true;
}

}  // namespace ClassTransformer
