// The class names the hook benchmarks replay: the JDK's own classes, listed
// from its module image at build time, and game-like names made here. None of
// them is one of the three classes the hook copies.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Names laid out one after another, null-terminated, in the order they are
// replayed: reading them streams through memory the way a JVM hands the hook
// a name it has just written, rather than chasing scattered heap strings.
struct NameMix {
    std::vector<char> storage;
    std::vector<const char*> names;  // into storage, in replay order

    std::size_t size() const { return names.size(); }
};

// Every class of the JDK whose list was written at build time, in the image's
// order ("java/lang/Object", "sun/nio/ch/Net$1", ...). Throws when the list
// cannot be read. EMBERHOOK_BENCH_CLASS_LIST names another list file.
std::vector<std::string> jdkClassNames();

// Names of the kind a modded game loads besides the JDK: the game's own
// classes under net/minecraft/ (named and intermediary style), obfuscated
// top-level names, and a few libraries and mods. Deterministic.
std::vector<std::string> gameClassNames();

// The given names in a fixed pseudo-random order, so that neighbouring calls
// do not share a package the way a sorted list would.
NameMix shuffledMix(std::vector<std::string> names);

// The JDK's classes and the game-like names together, shuffled.
const NameMix& realNameMix();

}  // namespace bench
