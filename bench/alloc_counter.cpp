/*
 * Replaces the global operator new forms shown with ones that bump a thread-local counter and then
 * take memory from malloc or posix_memalign, and the delete forms with free. allocationCount reads
 * only the calling thread's counter, so a caller takes it before and after the code it measures
 * and subtracts.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Each thread has its own copy, so there is no need for atomics.
thread_local std::uint64_t t_allocations = 0;

void* allocate(std::size_t size) {
    ++t_allocations;
    // A zero-size request must still return a distinct non-null pointer, so malloc is asked for 1
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t size) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    ++t_allocations;
    void* p = nullptr;
    std::size_t alignment = static_cast<std::size_t>(align);
    // posix_memalign rejects alignments below sizeof(void*), so, for example, an align of 4 on a
    // 64-bit target becomes 8. The call is counted even when this throws.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace bench {

std::uint64_t allocationCount() noexcept {
    return t_allocations;
}

}  // namespace bench

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}

// Every counting new gets its memory from malloc or posix_memalign, so free releases all of them.
// Deletes are not counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
