// glibc-only names that the statically linked C++ runtime (libstdc++ and
// libgcc) refers to, defined here for the library alone, so that the same file
// loads under musl too. Each one forwards to the public function that both C
// libraries export; all stay hidden, so the process's own C library keeps
// every name it exports.
#include <locale.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <time.h>

#define EMBERHOOK_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

// libstdc++'s locale facets format times through glibc's internal name.
EMBERHOOK_HIDDEN size_t __strftime_l(char* out, size_t size, const char* format,
                                     const struct tm* time, locale_t locale) {
    return strftime_l(out, size, format, time, locale);
}

#if defined(__aarch64__)
// libgcc's aarch64 atomics ask the processor's features through it once.
// Only there: getauxval would lift the x86-64 glibc floor to 2.16.
EMBERHOOK_HIDDEN unsigned long __getauxval(unsigned long type) {
    return getauxval(type);
}
#endif

// The runtime counts the process as threaded, and so takes its own locks
// (static-init guards, locale set-up, reference counts, the unwinder), only
// when this weak name is defined: glibc defines it, musl does not.
EMBERHOOK_HIDDEN int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return pthread_key_create(key, destructor);
}

}  // extern "C"
