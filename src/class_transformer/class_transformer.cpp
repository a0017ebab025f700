#include "class_transformer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>

#include "../console/console.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the hook reads names as little-endian 64-bit words"
#endif

#if defined(__GNUC__)
// Reads 24 bytes from a name, possibly past its end (see wordsAt): nothing
// that the sanitizers could report there is a fault.
#define READS_PAST_NAME __attribute__((no_sanitize("address", "thread")))
// Out of line and rarely run.
#define RARE_PATH __attribute__((noinline, cold))
#else
#define READS_PAST_NAME
#define RARE_PATH
#endif

namespace {

// Both sets order their entries byte-wise, bytes as unsigned values; std::less<>
// also lets the hook look a string_view up without making a string.
using NameSet = std::set<std::string, std::less<>>;

constexpr std::array<std::string_view, 3> kTargetList = {
    "net/minecraft/client/Minecraft",
    "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer",
};

const NameSet TARGET_CLASSES(kTargetList.begin(), kTargetList.end());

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

// ---------------------------------------------------------------------------
// The hook's first look at a name.
//
// The hook runs for every class the JVM loads, and for nearly all of them
// there is nothing to do: a class is copied only when it is a target and no
// prefix excludes it. Even the prefix test above, and the length of the name
// that it needs, cost several times what the call itself does, mostly in
// branches that go one way for one package and the other way for the next.
// Every target is at least 24 bytes long, so a name can only be a target if
// its first 24 bytes equal those of one. The hook reads them in place as three
// little-endian words and looks them up in a small table: a handful of
// instructions, and no branch that goes one way or the other by package.
// Only a name that passes (a target, or one of its inner classes) goes on to
// the prefix test and the exact lookup.
//
// A byte past the name's terminating null never lets a name pass: no target
// holds a null byte among its first 24, so a name that ends early differs
// from every target at its null. The table is built at compile time from the
// same literals as TARGET_CLASSES.

constexpr std::size_t kWords = 3;
constexpr std::size_t kWindow = kWords * 8;  // bytes of a name read in place

using Words = std::array<std::uint64_t, kWords>;

// Bytes [offset, offset + 8) of s as a little-endian word, zero past its end.
constexpr std::uint64_t wordOf(std::string_view s, std::size_t offset) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8 && offset + i < s.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(s[offset + i])} << (8 * i);
    }
    return word;
}

constexpr std::uint64_t headKey(const Words& w) {
    return w[0] ^ (w[1] * 3) ^ (w[2] * 5);
}

// Target heads by multiplicative hash of headKey into 8 slots.
struct TargetHeads {
    static constexpr unsigned kBits = 3;
    std::uint64_t multiplier = 0;
    std::array<Words, (1u << kBits)> heads{};

    constexpr std::size_t slotOf(std::uint64_t key) const {
        return static_cast<std::size_t>((key * multiplier) >> (64 - kBits));
    }
};

constexpr TargetHeads buildTargetHeads() {
    std::array<Words, kTargetList.size()> heads{};
    for (std::size_t i = 0; i < kTargetList.size(); ++i) {
        if (kTargetList[i].size() < kWindow) throw "every target must be at least 24 bytes long";
        for (std::size_t w = 0; w < kWords; ++w) heads[i][w] = wordOf(kTargetList[i], 8 * w);
    }
    // Try a fixed sequence of odd multipliers (splitmix64, cut to 31 bits so
    // that the hook can take it as an immediate operand) until the targets
    // land in distinct slots.
    std::uint64_t state = 0x5EED;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        TargetHeads table;
        table.multiplier = ((z ^ (z >> 31)) & 0x7FFFFFFF) | 1;
        std::array<bool, (1u << TargetHeads::kBits)> used{};
        bool distinct = true;
        for (std::size_t i = 0; i < heads.size() && distinct; ++i) {
            const std::size_t slot = table.slotOf(headKey(heads[i]));
            distinct = !used[slot];
            used[slot] = true;
            table.heads[slot] = heads[i];
        }
        if (!distinct) continue;
        // A free slot holds a copy of the first target's head. It never
        // matches: a name equal to that head hashes to the head's own slot.
        for (std::size_t slot = 0; slot < used.size(); ++slot) {
            if (!used[slot]) table.heads[slot] = heads[0];
        }
        return table;
    }
    throw "no multiplier separates the target heads";
}

constexpr TargetHeads kTargetHeads = buildTargetHeads();

// False only for names that are not a target.
inline bool sharesTargetHead(const Words& w) noexcept {
    const Words& head = kTargetHeads.heads[kTargetHeads.slotOf(headKey(w))];
    return ((head[0] ^ w[0]) | (head[1] ^ w[1]) | (head[2] ^ w[2])) == 0;
}

// Reading 24 bytes from name stays on its page, wherever its null falls.
inline bool windowFitsPage(const char* name) noexcept {
    constexpr std::uintptr_t kPage = 4096;  // the smallest page on every supported system
    return (reinterpret_cast<std::uintptr_t>(name) & (kPage - 1)) <= kPage - kWindow;
}

// The first 24 bytes at name, read as they lie. The bytes past the name's
// null are whatever follows it on the same page, and decide nothing (see
// above); the sanitizers are told not to check this read.
READS_PAST_NAME inline Words wordsAt(const char* name) noexcept {
#if defined(__GNUC__)
    // Plain unaligned loads at any optimisation level: a call to memcpy could
    // be one that a sanitizer's runtime checks.
    struct __attribute__((packed, may_alias)) UnalignedWord {
        std::uint64_t value;
    };
    const auto* words = reinterpret_cast<const UnalignedWord*>(name);
    return Words{words[0].value, words[1].value, words[2].value};
#else
    Words w;
    for (std::size_t i = 0; i < kWords; ++i) std::memcpy(&w[i], name + 8 * i, 8);
    return w;
#endif
}

// What the hook does with a name that its first look did not pass over (or
// that lies too close to the end of its page to be read ahead): the prefix
// test, then the exact target lookup, then the log line and the copy. Out of
// line, so that the path every other class takes needs no stack frame.
RARE_PATH void hookFullPath(jvmtiEnv* jvmti_env, const char* name, jint class_data_len,
                            const unsigned char* class_data, jint* new_class_data_len,
                            unsigned char** new_class_data) noexcept {
    const std::string_view className(name);
    if (ClassTransformer::isExcluded(className)) return;
    if (!isTarget(className)) return;

    console::info({"Transforming class: ", className});
    // Bytecode rewriting goes here; for now the JVM gets an unchanged copy.
    ClassTransformer::transformClass(jvmti_env, class_data, class_data_len, new_class_data,
                                     new_class_data_len);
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
    // Both tests only read, so asking first whether the name could be a target
    // at all changes no outcome, and it is by far the cheaper question: no
    // allocation, not even the name's length. Names that pass take the prefix
    // test and then the exact target test, in that order.
    if (windowFitsPage(name) && !sharesTargetHead(wordsAt(name))) return;
    hookFullPath(jvmti_env, name, class_data_len, class_data, new_class_data_len, new_class_data);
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
