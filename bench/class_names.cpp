/*
 * Builds the names the benchmarks replay: one list read line by line from a file, one generated
 * from fixed tables, and both combined. Both lists drop the three names in kTargets, so no
 * replayed call reaches the copy path. shuffledMix packs any list into one contiguous buffer of
 * null-terminated names in a fixed shuffled order. realNameMix builds the combined mix once per
 * process, on its first call.
 */
#include "class_names.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#ifndef EMBERHOOK_BENCH_JDK_CLASS_LIST
#error "EMBERHOOK_BENCH_JDK_CLASS_LIST must name the JDK class list made at build time"
#endif

namespace bench {
namespace {

constexpr std::array<std::string_view, 3> kTargets = {
    "net/minecraft/client/Minecraft",
    "net/minecraft/client/main/Main",
    "net/minecraft/server/MinecraftServer",
};

bool isTargetName(std::string_view name) {
    // A linear scan is enough here, because it runs only while the lists are built and never
    // inside a measured loop.
    return std::find(kTargets.begin(), kTargets.end(), name) != kTargets.end();
}

// Packages of the game, as its named (deobfuscated) builds lay them out.
constexpr std::array<std::string_view, 40> kGamePackages = {
    "net/minecraft/advancements/critereon/",
    "net/minecraft/client/",
    "net/minecraft/client/gui/components/",
    "net/minecraft/client/gui/screens/",
    "net/minecraft/client/gui/screens/inventory/",
    "net/minecraft/client/model/",
    "net/minecraft/client/multiplayer/",
    "net/minecraft/client/particle/",
    "net/minecraft/client/renderer/",
    "net/minecraft/client/renderer/blockentity/",
    "net/minecraft/client/renderer/entity/",
    "net/minecraft/client/resources/",
    "net/minecraft/client/sounds/",
    "net/minecraft/commands/arguments/",
    "net/minecraft/core/",
    "net/minecraft/core/particles/",
    "net/minecraft/data/worldgen/",
    "net/minecraft/nbt/",
    "net/minecraft/network/chat/",
    "net/minecraft/network/protocol/game/",
    "net/minecraft/resources/",
    "net/minecraft/server/",
    "net/minecraft/server/commands/",
    "net/minecraft/server/level/",
    "net/minecraft/server/network/",
    "net/minecraft/sounds/",
    "net/minecraft/stats/",
    "net/minecraft/tags/",
    "net/minecraft/util/",
    "net/minecraft/world/entity/",
    "net/minecraft/world/entity/ai/goal/",
    "net/minecraft/world/entity/animal/",
    "net/minecraft/world/entity/monster/",
    "net/minecraft/world/inventory/",
    "net/minecraft/world/item/",
    "net/minecraft/world/item/crafting/",
    "net/minecraft/world/level/block/",
    "net/minecraft/world/level/block/entity/",
    "net/minecraft/world/level/chunk/",
    "net/minecraft/world/level/levelgen/feature/",
};

constexpr std::array<std::string_view, 48> kStems = {
    "Zombie", "Skeleton", "Creeper", "Enderman",    "Villager",  "Piglin",   "Blaze", "Slime",
    "Chest",  "Furnace",  "Hopper",  "Beacon",      "Lectern",   "Campfire", "Anvil", "Barrel",
    "Stone",  "Leaves",   "Sapling", "Redstone",    "Piston",    "Observer", "Rail",  "Portal",
    "Sword",  "Bow",      "Trident", "Shield",      "Elytra",    "Compass",  "Map",   "Potion",
    "Chunk",  "Biome",    "Noise",   "Heightmap",   "Structure", "Jigsaw",   "Light", "Palette",
    "Player", "Command",  "Recipe",  "Advancement", "Loot",      "Registry", "Tag",   "Sound",
};

constexpr std::array<std::string_view, 16> kSuffixes = {
    "",        "Block",    "Entity",  "Renderer", "Model",    "Screen",  "Packet",      "Goal",
    "Feature", "Provider", "Manager", "$1",       "$Builder", "Block$1", "Entity$Type", "Item",
};

// Libraries and mods that a modded game loads and that no excluded prefix
// covers, so the baseline hooks walk every prefix and every target for them.
constexpr std::array<std::string_view, 8> kOtherPackages = {
    "it/unimi/dsi/fastutil/ints/",
    "it/unimi/dsi/fastutil/objects/",
    "org/joml/",
    "org/openjdk/nashorn/internal/",
    "com/electronwill/nightconfig/core/",
    "com/example/coolmod/client/",
    "dev/architectury/event/",
    "net/fabricmc/loader/impl/",
};

}  // namespace

std::vector<std::string> jdkClassNames() {
    const char* file = std::getenv("EMBERHOOK_BENCH_CLASS_LIST");
    // An unset or empty EMBERHOOK_BENCH_CLASS_LIST falls back to the path compiled in, which the
    // #error above makes sure exists.
    if (file == nullptr || *file == '\0') file = EMBERHOOK_BENCH_JDK_CLASS_LIST;
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("cannot read the JDK class list ") + file);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // Blank lines, such as a trailing one, are skipped. Duplicate lines are kept, unlike in
        // gameClassNames.
        if (!line.empty() && !isTargetName(line)) names.push_back(line);
    }
    // A readable file that holds only blank lines and targets is an error, not a benchmark of zero
    // calls.
    if (names.empty()) throw std::runtime_error(std::string("empty JDK class list ") + file);
    return names;
}

std::vector<std::string> gameClassNames() {
    std::vector<std::string> names;
    // Named game classes: every package with a spread of stems and suffixes.
    for (std::size_t p = 0; p < kGamePackages.size(); ++p) {
        for (std::size_t s = 0; s < kStems.size(); ++s) {
            // Four names per package and stem gives 40 × 48 × 4 = 7,680 names.
            for (std::size_t k = 0; k < 4; ++k) {
                std::string name(kGamePackages[p]);
                name += kStems[s];
                // Walks the 16 suffixes so that neighbouring names differ. For example, p = 1, s =
                // 2, k = 3 gives (7 + 6 + 15) % 16 = 12, which is "$Builder". The offsets k * 5
                // are 0, 5, 10 and 15, so the four suffixes for one stem are all different.
                name += kSuffixes[(p * 7 + s * 3 + k * 5) % kSuffixes.size()];
                names.push_back(std::move(name));
            }
        }
    }
    // Intermediary-style names, as one mod loader's runtime mapping has them.
    for (int i = 0; i < 1500; ++i) {
        // For example, i = 3 gives class_1021. Every fifth i, starting at 0, also gets an inner
        // name, so i = 0 gives class_1000$class_4000.
        std::string name = "net/minecraft/class_" + std::to_string(1000 + i * 7);
        if (i % 5 == 0) name += "$class_" + std::to_string(4000 + i);
        names.push_back(std::move(name));
    }
    // Obfuscated top-level names of an unmapped game jar: "a" .. "zz", "abc$a".
    for (int i = 0; i < 1500; ++i) {
        std::string name;
        int n = i;
        // Bijective base 26: after each letter n becomes n / 26 - 1, so 0 gives "a", 25 gives "z",
        // 26 gives "aa", and 1499 gives "ber".
        do {
            name.insert(name.begin(), static_cast<char>('a' + n % 26));
            n = n / 26 - 1;
        } while (n >= 0);
        // Every fourth name, starting at i = 0, becomes an inner-class form, so i = 0 gives "a$a".
        if (i % 4 == 0) name += "$a";
        names.push_back(std::move(name));
    }
    for (std::size_t p = 0; p < kOtherPackages.size(); ++p) {
        for (std::size_t s = 0; s < kStems.size(); ++s) {
            std::string name(kOtherPackages[p]);
            name += kStems[s];
            // One suffix per package and stem, picked by (p + s) % 16, gives 8 × 48 = 384 names.
            name += kSuffixes[(p + s) % kSuffixes.size()];
            names.push_back(std::move(name));
        }
    }
    // unique() drops only adjacent repeats, so the list must be sorted first. The target filter
    // runs afterwards, in case a generated name equals a target.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return isTargetName(n); }),
                names.end());
    return names;
}

NameMix shuffledMix(std::vector<std::string> names) {
    // mt19937_64 with a fixed seed gives the same numbers everywhere. How std::shuffle uses them
    // is up to the standard library, though, so the order is fixed only for a given library.
    std::mt19937_64 rng(20261215);
    std::shuffle(names.begin(), names.end(), rng);
    NameMix mix;
    std::vector<std::size_t> offsets;
    offsets.reserve(names.size());
    for (const std::string& name : names) {
        // Offsets are recorded instead of pointers because storage reallocates as it grows. The
        // pointers are taken only after storage is complete.
        offsets.push_back(mix.storage.size());
        mix.storage.insert(mix.storage.end(), name.begin(), name.end());
        mix.storage.push_back('\0');
    }
    mix.names.reserve(offsets.size());
    for (std::size_t offset : offsets) mix.names.push_back(mix.storage.data() + offset);
    // Returning moves the vectors, and a move keeps storage's heap buffer, so the pointers stay
    // valid. A copy of a NameMix would still point into the original's storage.
    return mix;
}

const NameMix& realNameMix() {
    // A function-local static: the file is read and the mix built on the first call. If that
    // throws, the exception propagates and the next call tries again.
    static const NameMix mix = [] {
        std::vector<std::string> names = jdkClassNames();
        std::vector<std::string> game = gameClassNames();
        names.insert(names.end(), game.begin(), game.end());
        return shuffledMix(std::move(names));
    }();
    return mix;
}

}  // namespace bench
