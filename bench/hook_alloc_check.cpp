// Checks, on the real-name mix, that the class-load hook makes no allocation
// on classes it passes over and takes none of them for a target, and that the
// filter's prefix test (ClassTransformer::isExcluded; the hook itself runs
// none, as no target is excluded) gives the same answer as the plain walk for
// every one of those names. Exits non-zero otherwise.
//
// Each hook is driven over the mix exactly once by its own function, so that
// a run under callgrind (bench/bench-callgrind.sh) reads off the
// instructions per call of each.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "alloc_counter.h"
#include "baseline_hooks.h"
#include "class_names.h"
#include "class_transformer.h"

#define BENCH_DRIVER extern "C" __attribute__((noipa))

namespace {

void replay(bench::ClassHook hook, const bench::NameMix& mix, unsigned char** newData) {
    unsigned char data[64] = {0xCA, 0xFE, 0xBA, 0xBE};
    jint newLength = 0;
    for (const char* name : mix.names) {
        hook(nullptr, nullptr, nullptr, nullptr, name, nullptr, sizeof data, data, &newLength,
             newData);
    }
}

}  // namespace

BENCH_DRIVER void emberhook_drive_empty(const bench::NameMix* mix, unsigned char** newData) {
    replay(bench::emptyHook, *mix, newData);
}
BENCH_DRIVER void emberhook_drive_hook(const bench::NameMix* mix, unsigned char** newData) {
    replay(ClassTransformer::classFileLoadHook, *mix, newData);
}
BENCH_DRIVER void emberhook_drive_plain(const bench::NameMix* mix, unsigned char** newData) {
    replay(bench::plainHook, *mix, newData);
}
BENCH_DRIVER void emberhook_drive_memcmp_walk(const bench::NameMix* mix, unsigned char** newData) {
    replay(bench::memcmpWalkHook, *mix, newData);
}

int main() {
    try {
        const bench::NameMix& mix = bench::realNameMix();
        int failures = 0;

        std::size_t excluded = 0;
        std::size_t disagreements = 0;
        for (const char* name : mix.names) {
            const bool fast = ClassTransformer::isExcluded(name);
            if (fast != bench::plainIsExcluded(name)) {
                if (++disagreements <= 10) {
                    std::printf("isExcluded differs from the plain walk on %s\n", name);
                }
            }
            if (fast) ++excluded;
        }
        std::printf("names: %zu (%zu with an excluded prefix, %zu without)\n", mix.size(), excluded,
                    mix.size() - excluded);
        if (disagreements != 0) {
            std::printf("FAIL: %zu names where isExcluded and the plain walk differ\n",
                        disagreements);
            ++failures;
        }
        if (excluded == 0 || excluded == mix.size()) {
            std::printf("FAIL: the mix lacks names with or without an excluded prefix\n");
            ++failures;
        }

        unsigned char* newData = nullptr;
        std::uint64_t before = bench::allocationCount();
        emberhook_drive_empty(&mix, &newData);
        const std::uint64_t emptyAllocations = bench::allocationCount() - before;

        before = bench::allocationCount();
        emberhook_drive_hook(&mix, &newData);
        const std::uint64_t hookAllocations = bench::allocationCount() - before;

        before = bench::allocationCount();
        emberhook_drive_plain(&mix, &newData);
        const std::uint64_t plainAllocations = bench::allocationCount() - before;

        before = bench::allocationCount();
        emberhook_drive_memcmp_walk(&mix, &newData);
        const std::uint64_t walkAllocations = bench::allocationCount() - before;

        std::printf(
            "allocations over %zu calls: empty hook %llu, Emberhook %llu, plain reading %llu, "
            "memcmp walk %llu\n",
            mix.size(), static_cast<unsigned long long>(emptyAllocations),
            static_cast<unsigned long long>(hookAllocations),
            static_cast<unsigned long long>(plainAllocations),
            static_cast<unsigned long long>(walkAllocations));
        if (newData != nullptr || bench::baselineTargetsSeen() != 0) {
            std::printf("FAIL: a name of the mix was taken for a target\n");
            ++failures;
        }
        // The plain reading copies every name longer than the short-string
        // buffer into the heap; if nothing was counted, the counter is broken.
        if (plainAllocations == 0) {
            std::printf("FAIL: the allocation counter saw nothing of the plain reading\n");
            ++failures;
        }
        if (hookAllocations != 0) {
            std::printf("FAIL: the hook allocated on classes it passes over\n");
            ++failures;
        }
        std::printf("%s\n",
                    failures == 0 ? "hook allocation check: ok" : "hook allocation check: FAILED");
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
}
