#include "class_transformer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>

#include "../console/console.h"

namespace {

// Both sets order their entries byte-wise, bytes as unsigned values; std::less<>
// also lets the hook look a string_view up without making a string.
using NameSet = std::set<std::string, std::less<>>;

const NameSet TARGET_CLASSES = {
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

const NameSet EXCLUDED_PREFIXES(kExcludedList.begin(), kExcludedList.end());

// The hook asks "does the name begin with an excluded prefix?" for every class
// the JVM loads. Walking the whole set with find() costs a few dozen string
// compares; grouping the prefixes by their first byte leaves at most a handful
// of short memcmp calls, and none at all for most names. The answer is the
// same: a name begins with a prefix only if their first bytes agree. The index
// points into EXCLUDED_PREFIXES, is built once at load, and needs no
// destructor, so it stays usable for as long as the set does.
struct PrefixIndex {
    std::array<std::string_view, kExcludedList.size()> prefixes{};  // grouped, in set order
    std::array<std::uint8_t, 257> bucket{};  // first byte b owns [bucket[b], bucket[b + 1])
    bool matchesAll = false;                 // an empty prefix begins every name
    std::uint64_t targetLengths = 0;         // bit n: some target is n bytes long (n < 64)
    bool longTarget = false;                 // some target is 64 bytes or longer
};

PrefixIndex buildIndex() noexcept {
    PrefixIndex index;
    std::array<std::uint8_t, 256> counts{};
    for (const std::string& prefix : EXCLUDED_PREFIXES) {
        if (prefix.empty()) {
            index.matchesAll = true;
        } else {
            ++counts[static_cast<unsigned char>(prefix[0])];
        }
    }
    for (std::size_t b = 0; b < 256; ++b) {
        index.bucket[b + 1] = static_cast<std::uint8_t>(index.bucket[b] + counts[b]);
    }
    std::array<std::uint8_t, 256> next{};
    for (const std::string& prefix : EXCLUDED_PREFIXES) {
        if (prefix.empty()) continue;
        auto b = static_cast<unsigned char>(prefix[0]);
        index.prefixes[index.bucket[b] + next[b]++] = prefix;
    }
    for (const std::string& target : TARGET_CLASSES) {
        if (target.size() < 64) {
            index.targetLengths |= std::uint64_t{1} << target.size();
        } else {
            index.longTarget = true;
        }
    }
    return index;
}

const PrefixIndex g_index = buildIndex();

bool isTarget(std::string_view name) noexcept {
    bool lengthFits =
        name.size() < 64 ? ((g_index.targetLengths >> name.size()) & 1) != 0 : g_index.longTarget;
    return lengthFits && TARGET_CLASSES.find(name) != TARGET_CLASSES.end();
}

}  // namespace

namespace ClassTransformer {

bool shouldTransform(const std::string& className) {
    return TARGET_CLASSES.find(className) != TARGET_CLASSES.end();
}

bool isExcluded(std::string_view className) noexcept {
    if (g_index.matchesAll) return true;
    if (className.empty()) return false;
    auto b = static_cast<unsigned char>(className[0]);
    for (std::size_t i = g_index.bucket[b]; i < g_index.bucket[b + 1]; ++i) {
        std::string_view prefix = g_index.prefixes[i];
        if (prefix.size() <= className.size() &&
            std::memcmp(prefix.data(), className.data(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

void JNICALL classFileLoadHook(jvmtiEnv* jvmti_env, JNIEnv*, jclass, jobject, const char* name,
                               jobject, jint class_data_len, const unsigned char* class_data,
                               jint* new_class_data_len, unsigned char** new_class_data) {
    // The JVM passes no name for some classes (hidden and anonymous ones).
    if (name == nullptr) return;
    // Looked at in place: this runs for every class on every loading thread,
    // so it must not allocate.
    std::string_view className(name);
    if (isExcluded(className)) return;
    if (!isTarget(className)) return;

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
