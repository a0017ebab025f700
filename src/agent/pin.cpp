#include "pin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

namespace agent {
namespace {

// Any address inside the library names it.
const char kAnchor = 0;

}  // namespace

#ifdef _WIN32

bool pinLibrary() noexcept {
    // A pinned module stays loaded until the process ends, whatever
    // FreeLibrary calls follow.
    HMODULE module = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&kAnchor), &module) != 0;
}

#else

namespace {

struct Lookup {
    const void* address;
    int index;  // of the object visited
    int found;  // index of the object holding the address, -1 if none
    const char* name;
};

bool contains(const dl_phdr_info& object, const void* address) {
    const auto at = reinterpret_cast<ElfW(Addr)>(address);
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = object.dlpi_addr + segment.p_vaddr;
        if (at >= start && at - start < segment.p_memsz) return true;
    }
    return false;
}

int visit(dl_phdr_info* object, size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (contains(*object, lookup->address)) {
        lookup->found = lookup->index;
        lookup->name = object->dlpi_name;
        return 1;
    }
    ++lookup->index;
    return 0;
}

// glibc answers _CS_GNU_LIBC_VERSION; musl knows no such name.
bool onGlibc() {
    return confstr(_CS_GNU_LIBC_VERSION, nullptr, 0) > 0;
}

}  // namespace

bool pinLibrary() noexcept {
    // Both C libraries list the program first, then the shared objects.
    Lookup lookup{&kAnchor, 0, -1, nullptr};
    dl_iterate_phdr(visit, &lookup);
    if (lookup.found < 0 || lookup.name == nullptr) return false;
    // Linked into the program itself (as in the unit tests), which is never
    // unloaded.
    if (lookup.found == 0) return true;
    // musl never unloads an object, whatever dlclose is asked; and it finds a
    // path only by opening the file again, which fails once the file is gone.
    if (!onGlibc()) return true;
    // Re-opening the object by the very name the loader knows it by finds it
    // without touching the file system; RTLD_NODELETE marks it never to be
    // unmapped, and the handle is kept as one more reference.
    return dlopen(lookup.name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

#endif

}  // namespace agent
