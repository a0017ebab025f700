#include "class_transformer.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "../console/console.h"

namespace {

// The filter's two lists, in the order the filter walks them: byte-wise
// ascending, bytes as unsigned values. Constant data with no constructor or
// destructor, so a class that loads while exit() runs the library's
// destructors, or after them, is handled like any other.
constexpr std::array<std::string_view, 3> TARGET_CLASSES = {
    "net/minecraft/client/Minecraft",
    "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer",
};

constexpr std::array<std::string_view, 24> EXCLUDED_PREFIXES = {
    "com/google/",
    "com/mojang/",
    "com/sun/",
    "io/",
    "java/",
    "javax/",
    "jdk/",
    "kotlin/",
    "net/minecrell/",
    "okhttp3/",
    "okio/",
    "org/apache/",
    "org/checkerframework/",
    "org/gtm/",
    "org/json/",
    "org/lwjgl/",
    "org/objectweb/",
    "org/prismlauncher/",
    "org/reflections/",
    "org/slf4j/",
    "org/spongepowered/",
    "oshi/",
    "scala/",
    "sun/",
};

static_assert(std::is_trivially_destructible_v<decltype(TARGET_CLASSES)> &&
                  std::is_trivially_destructible_v<decltype(EXCLUDED_PREFIXES)>,
              "the hook's lists must outlive every destructor");

// a sorts before b: bytes compared as unsigned values, and a text before a
// longer one that begins with it.
constexpr bool sortsBefore(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

template <std::size_t N>
constexpr bool strictlyAscending(const std::array<std::string_view, N>& list) {
    for (std::size_t i = 1; i < N; ++i) {
        if (!sortsBefore(list[i - 1], list[i])) return false;
    }
    return true;
}

static_assert(strictlyAscending(TARGET_CLASSES) && strictlyAscending(EXCLUDED_PREFIXES),
              "each list must be in ascending byte order, without repeats");

constexpr bool hasExcludedPrefix(std::string_view name) {
    for (std::string_view prefix : EXCLUDED_PREFIXES) {
        if (name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// The hook compares a name with each target by std::strcmp, which stops at
// the first differing byte or at a null. That is an exact match only if each
// target is a whole C string: non-empty, no null inside, a null after it.
constexpr bool targetsAreCStrings() {
    for (std::string_view target : TARGET_CLASSES) {
        if (target.empty() || target.find('\0') != std::string_view::npos ||
            target.data()[target.size()] != '\0') {
            return false;
        }
    }
    return true;
}

constexpr bool noTargetIsExcluded() {
    for (std::string_view target : TARGET_CLASSES) {
        if (hasExcludedPrefix(target)) return false;
    }
    return true;
}

static_assert(targetsAreCStrings(),
              "every target must be a non-empty C string with no null inside");
static_assert(noTargetIsExcluded(), "no target may begin with an excluded prefix");

}  // namespace

namespace ClassTransformer {

bool shouldTransform(const std::string& className) {
    for (std::string_view target : TARGET_CLASSES) {
        if (className == target) return true;
    }
    return false;
}

bool isExcluded(std::string_view className) noexcept {
    return hasExcludedPrefix(className);
}

void JNICALL classFileLoadHook(jvmtiEnv* jvmti_env, JNIEnv*, jclass, jobject, const char* name,
                               jobject, jint class_data_len, const unsigned char* class_data,
                               jint* new_class_data_len, unsigned char** new_class_data) noexcept {
    // The JVM passes no name for some classes (hidden and anonymous ones).
    if (name == nullptr) return;
    // No target is excluded, so a target needs no prefix test.
    for (std::string_view target : TARGET_CLASSES) {
        if (std::strcmp(name, target.data()) != 0) continue;
        console::info({"Transforming class: ", target});
        // Bytecode rewriting goes here; for now the JVM gets an unchanged copy.
        transformClass(jvmti_env, class_data, class_data_len, new_class_data, new_class_data_len);
        return;
    }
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
