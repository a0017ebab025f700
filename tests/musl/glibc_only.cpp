// A library the musl check must refuse: it needs glibc's dladdr1, tests
// glibc's internal __pthread_key_create as the C++ runtime does, and (on
// x86-64) reaches its thread-local variable through glibc's loader.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

extern "C" int __pthread_key_create(pthread_key_t*, void (*)(void*)) __attribute__((weak));

thread_local int t_calls = 0;

extern "C" __attribute__((visibility("default"))) int glibcOnly() {
    Dl_info info;
    link_map* self = nullptr;
    return dladdr1(reinterpret_cast<void*>(&glibcOnly), &info, reinterpret_cast<void**>(&self),
                   RTLD_DL_LINKMAP) +
           (&__pthread_key_create != nullptr) + ++t_calls;
}
