// Counts the calls into operator new made on the current thread. Linking
// alloc_counter.cpp into a program replaces the global allocation functions
// with ones that count and then use malloc.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t allocationCount() noexcept;

}  // namespace bench
