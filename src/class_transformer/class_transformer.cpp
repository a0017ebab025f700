#include "class_transformer.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <type_traits>

#include "../console/console.h"

namespace {

// The filter's two lists. The hook reads nothing else: constant data with no
// destructor, so a class that loads while exit() runs the library's
// destructors, or after them, is handled like any other.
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
// null byte.
constexpr bool targetsHoldNoNull() {
    for (std::string_view target : kTargetList) {
        for (char c : target) {
            if (c == '\0') return false;
        }
    }
    return true;
}
static_assert(targetsHoldNoNull(), "a target with a null byte would let the hook read past names");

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

using TargetRests = std::array<std::string_view, kTargetList.size()>;

// What follows kSharedHead in each target, in the order of kTargetList.
constexpr TargetRests targetRests() {
    TargetRests rests{};
    for (std::size_t i = 0; i < kTargetList.size(); ++i) {
        rests[i] = kTargetList[i].substr(kSharedHead.size());
    }
    return rests;
}

constexpr TargetRests kTargetRests = targetRests();

// Where each target's rest parts from the first target's: the bytes they
// share (all of its own for the first target).
constexpr std::array<std::size_t, kTargetList.size()> partingPoints() {
    std::array<std::size_t, kTargetList.size()> points{};
    for (std::size_t i = 0; i < kTargetList.size(); ++i) {
        points[i] = sharedLength(kTargetRests[0], kTargetRests[i]);
    }
    return points;
}

constexpr std::array<std::size_t, kTargetList.size()> kPartingPoints = partingPoints();

// Whether name[from, text.size()) equals text[from, text.size()), compared
// byte by byte up to the first difference. text holds no null, so a null in
// name differs and nothing past it is read; the caller knows that the bytes
// before from are not null.
inline bool sameFrom(const char* name, std::string_view text, std::size_t from) noexcept {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (name[i] != text[i]) return false;
    }
    return true;
}

// The target that name is, byte for byte, or an empty view. name begins with
// kSharedHead, so only the rests are compared: first with the first target's,
// up to the first difference. A name can be another target only if it parts
// from the first one exactly where that target does; then the bytes before
// that point are known, and the comparison goes on from there.
std::string_view targetNamed(const char* name) noexcept {
    const char* rest = name + kSharedHead.size();
    std::size_t agreed = 0;
    while (agreed < kTargetRests[0].size() && rest[agreed] == kTargetRests[0][agreed]) ++agreed;
    for (std::size_t i = 0; i < kTargetRests.size(); ++i) {
        if (agreed != kPartingPoints[i]) continue;
        // rest[size] lies at or before the name's null once the bytes before it matched.
        const std::size_t size = kTargetRests[i].size();
        if (sameFrom(rest, kTargetRests[i], agreed) && rest[size] == '\0') return kTargetList[i];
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
    // all changes no outcome, and nearly every class leaves at its first
    // bytes here, without the name being measured.
    if (!sameFrom(name, kSharedHead, 0)) return;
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
