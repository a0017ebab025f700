// The agent's costs, measured in one run:
//   - the class-load hook on classes it passes over, beside an empty hook, a
//     plain reading of the filter and a memcmp walk over the prefixes, with
//     the allocations each makes per call, and paired with the empty hook and
//     the memcmp walk pass by pass;
//   - the hook on a target class, whose bytes it copies (1 KB and 1 MB);
//   - discovery of a mods directory of 1,000 and 10,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "baseline_hooks.h"
#include "class_names.h"
#include "class_transformer.h"
#include "devnull_console.h"
#include "mod_manager.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The hook on classes it passes over.

const bench::NameMix& jdkMix() {
    static const bench::NameMix mix = bench::shuffledMix(bench::jdkClassNames());
    return mix;
}

const bench::NameMix& gameMix() {
    static const bench::NameMix mix = bench::shuffledMix(bench::gameClassNames());
    return mix;
}

const bench::NameMix& allMix() {
    return bench::realNameMix();
}

// Replays every name of the mix through the hook once per iteration, as the
// JVM calls it: through a pointer, with the event's arguments.
void replay(benchmark::State& state, bench::ClassHook hook, const bench::NameMix& (*mixOf)()) {
    const std::vector<const char*>& names = mixOf().names;
    unsigned char data[64] = {0xCA, 0xFE, 0xBA, 0xBE};
    unsigned char* newData = nullptr;
    jint newLength = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hook);
        const std::uint64_t before = bench::allocationCount();
        for (const char* name : names) {
            hook(nullptr, nullptr, nullptr, nullptr, name, nullptr, sizeof data, data, &newLength,
                 &newData);
        }
        allocations += bench::allocationCount() - before;
        benchmark::ClobberMemory();
    }
    if (newData != nullptr) state.SkipWithError("the hook copied a class that is not a target");
    const double calls =
        static_cast<double>(state.iterations()) * static_cast<double>(names.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    // Seconds per call, shown by the reporter in ns.
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(names.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
    state.counters["names"] = static_cast<double>(names.size());
}

void BM_Hook_Empty(benchmark::State& state, const bench::NameMix& (*mix)()) {
    replay(state, bench::emptyHook, mix);
}
void BM_Hook_Emberhook(benchmark::State& state, const bench::NameMix& (*mix)()) {
    replay(state, ClassTransformer::classFileLoadHook, mix);
}
void BM_Hook_Plain(benchmark::State& state, const bench::NameMix& (*mix)()) {
    replay(state, bench::plainHook, mix);
}
void BM_Hook_MemcmpWalk(benchmark::State& state, const bench::NameMix& (*mix)()) {
    replay(state, bench::memcmpWalkHook, mix);
}

// CPU time of the calling thread, in ns: time the thread spent waiting for a
// core that another process held is not in it.
double threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The same comparison, paired: each iteration replays the mix through the
// empty hook, Emberhook's and the memcmp walk, in an order that rotates from
// one iteration to the next, timing each pass, so that all three see the same
// state of a shared machine. "ratio" is Emberhook's time over the empty
// hook's, "ratio_to_walk" Emberhook's over the memcmp walk's.
void BM_HookPaired(benchmark::State& state, const bench::NameMix& (*mixOf)()) {
    const std::vector<const char*>& names = mixOf().names;
    unsigned char data[64] = {0xCA, 0xFE, 0xBA, 0xBE};
    unsigned char* newData = nullptr;
    jint newLength = 0;
    constexpr int kHooks = 3;
    const bench::ClassHook hooks[kHooks] = {bench::emptyHook, ClassTransformer::classFileLoadHook,
                                            bench::memcmpWalkHook};
    double spent[kHooks] = {};
    int first = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < kHooks; ++pass) {
            const int which = (first + pass) % kHooks;
            bench::ClassHook hook = hooks[which];
            benchmark::DoNotOptimize(hook);
            const double start = threadCpuNs();
            for (const char* name : names) {
                hook(nullptr, nullptr, nullptr, nullptr, name, nullptr, sizeof data, data,
                     &newLength, &newData);
            }
            benchmark::ClobberMemory();
            spent[which] += threadCpuNs() - start;
        }
        first = (first + 1) % kHooks;
    }
    if (newData != nullptr) state.SkipWithError("the hook copied a class that is not a target");
    const double calls =
        static_cast<double>(state.iterations()) * static_cast<double>(names.size());
    state.counters["empty_ns"] = spent[0] / calls;
    state.counters["emberhook_ns"] = spent[1] / calls;
    state.counters["memcmp_walk_ns"] = spent[2] / calls;
    state.counters["ratio"] = spent[1] / spent[0];
    state.counters["ratio_to_walk"] = spent[1] / spent[2];
}

BENCHMARK_CAPTURE(BM_HookPaired, all, allMix);
BENCHMARK_CAPTURE(BM_HookPaired, game, gameMix);
BENCHMARK_CAPTURE(BM_Hook_Empty, all, allMix);
BENCHMARK_CAPTURE(BM_Hook_Emberhook, all, allMix);
BENCHMARK_CAPTURE(BM_Hook_Plain, all, allMix);
BENCHMARK_CAPTURE(BM_Hook_MemcmpWalk, all, allMix);
BENCHMARK_CAPTURE(BM_Hook_Empty, jdk, jdkMix);
BENCHMARK_CAPTURE(BM_Hook_Emberhook, jdk, jdkMix);
BENCHMARK_CAPTURE(BM_Hook_Plain, jdk, jdkMix);
BENCHMARK_CAPTURE(BM_Hook_MemcmpWalk, jdk, jdkMix);
BENCHMARK_CAPTURE(BM_Hook_Empty, game, gameMix);
BENCHMARK_CAPTURE(BM_Hook_Emberhook, game, gameMix);
BENCHMARK_CAPTURE(BM_Hook_Plain, game, gameMix);
BENCHMARK_CAPTURE(BM_Hook_MemcmpWalk, game, gameMix);

// ---------------------------------------------------------------------------
// The hook on a target class: the two log lines, Allocate and the copy.

// A JVMTI environment whose Allocate is the C heap, as the JVM's is.
struct HeapJvmti {
    jvmtiInterface_1_ table{};
    _jvmtiEnv env{};

    HeapJvmti() {
        table.Allocate = [](jvmtiEnv*, jlong size, unsigned char** mem) -> jvmtiError {
            if (size < 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
            *mem = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
            return *mem == nullptr ? JVMTI_ERROR_OUT_OF_MEMORY : JVMTI_ERROR_NONE;
        };
        env.functions = &table;
    }
};

void BM_TargetCopy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    HeapJvmti jvmti;
    bench::DevNullConsole console;
    for (auto _ : state) {
        unsigned char* copy = nullptr;
        jint copyLength = 0;
        ClassTransformer::classFileLoadHook(
            &jvmti.env, nullptr, nullptr, nullptr, "net/minecraft/client/Minecraft", nullptr,
            static_cast<jint>(size), bytes.data(), &copyLength, &copy);
        if (copy == nullptr || static_cast<std::size_t>(copyLength) != size) {
            state.SkipWithError("the target class was not copied");
            break;
        }
        benchmark::DoNotOptimize(copy);
        std::free(copy);  // the JVM frees the buffer once it has defined the class
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_TargetCopy)->Arg(1 << 10)->Arg(1 << 20);

// The part of the above that no hook can avoid: a heap buffer, the copy, the free.
void BM_CopyFloor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> bytes(size, 0x5A);
    for (auto _ : state) {
        auto* copy = static_cast<unsigned char*>(std::malloc(size));
        if (copy == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memcpy(copy, bytes.data(), size);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_CopyFloor)->Arg(1 << 10)->Arg(1 << 20);

// ---------------------------------------------------------------------------
// Discovery of a mods directory.

// Directories of n mod files each, made on first use and removed at exit.
// Mostly name-version.jar files, some native libraries, and a few files the
// scan passes over, as a player's mods directory holds.
class ModsDirectories {
  public:
    ~ModsDirectories() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    const std::string& withFiles(int n) {
        auto it = dirs_.find(n);
        if (it != dirs_.end()) return it->second;
        if (root_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "emberhook-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw fs::filesystem_error("mkdtemp",
                                           std::error_code(errno, std::generic_category()));
            root_ = pattern;
        }
        fs::path dir = root_ / ("mods-" + std::to_string(n));
        fs::create_directory(dir);
        for (int i = 0; i < n; ++i) {
            std::string name = "mod" + std::to_string(i);
            switch (i % 20) {
                case 0:
                    name = "lib" + name + ".so";
                    break;
                case 1:
                    name += ".dll";
                    break;
                case 2:
                    name += "-1.0.jar.disabled";
                    break;
                default:
                    name += "-" + std::to_string(i % 7) + "." + std::to_string(i % 13) +
                            ".0+1.20.1.jar";
            }
            std::ofstream(dir / name).close();
        }
        return dirs_.emplace(n, dir.string()).first->second;
    }

  private:
    fs::path root_;
    std::map<int, std::string> dirs_;
};

ModsDirectories& modsDirectories() {
    static ModsDirectories dirs;
    return dirs;
}

void BM_Discovery(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string& dir = modsDirectories().withFiles(files);
    bench::DevNullConsole console;
    std::size_t loaded = 0;
    for (auto _ : state) {
        // A fresh registry each time: a second scan into the same one would
        // also list the records of the first.
        ModManager registry;
        registry.discoverMods(dir);
        loaded = registry.getLoadedMods().size();
    }
    if (loaded != static_cast<std::size_t>(files - (files + 17) / 20)) {
        state.SkipWithError("discovery loaded an unexpected number of mods");
    }
    state.SetComplexityN(files);
    state.counters["per_file"] = benchmark::Counter(
        files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Discovery)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
