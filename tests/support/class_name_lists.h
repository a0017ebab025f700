// The game's target classes and the excluded package prefixes, written out
// once for the tests, fuzzers and benchmarks that check the library against a
// plain reading of the rules: a list of their own, not the library's tables.
#pragma once

#include <array>

namespace reference {

// clang-format off
inline constexpr std::array<const char*, 3> kTargetClasses = {
    "net/minecraft/client/Minecraft", "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer"};

inline constexpr std::array<const char*, 24> kExcludedPrefixes = {
    "java/", "javax/", "sun/", "jdk/", "com/sun/", "org/prismlauncher/", "org/gtm/",
    "com/google/", "org/apache/", "org/slf4j/", "org/lwjgl/", "org/objectweb/", "io/",
    "okhttp3/", "okio/", "kotlin/", "scala/", "org/json/", "com/mojang/", "org/spongepowered/",
    "org/reflections/", "oshi/", "net/minecrell/", "org/checkerframework/"};
// clang-format on

}  // namespace reference
