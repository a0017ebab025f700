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

// The bytes every target begins with ("net/minecraft/").
constexpr std::string_view sharedHead() {
    std::string_view head = kTargetList[0];
    for (std::string_view target : kTargetList) {
        std::size_t n = 0;
        while (n < head.size() && n < target.size() && head[n] == target[n]) ++n;
        head = head.substr(0, n);
    }
    return head;
}

constexpr std::string_view kSharedHead = sharedHead();

// Whether name begins with text, compared byte by byte up to the first
// difference. text holds no null, so a null in name differs and nothing
// past it is read.
inline bool beginsWith(const char* name, std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (name[i] != text[i]) return false;
    }
    return true;
}

// The target that name is, byte for byte, or an empty view. name begins with
// kSharedHead, so only the rest of each target is compared.
std::string_view targetNamed(const char* name) noexcept {
    const char* rest = name + kSharedHead.size();
    for (std::string_view target : kTargetList) {
        const std::string_view targetRest = target.substr(kSharedHead.size());
        // rest[targetRest.size()] lies at or before the name's null.
        if (beginsWith(rest, targetRest) && rest[targetRest.size()] == '\0') return target;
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
