#include "pin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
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

bool pinLibrary() noexcept {
    Dl_info info;
    link_map* self = nullptr;
    if (dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) == 0 ||
        self == nullptr || self->l_name == nullptr) {
        return false;
    }
    // Linked into the program itself (as in the unit tests), which is never
    // unloaded; the program's entry has an empty name.
    if (self->l_name[0] == '\0') return true;
    // Re-opening the object by the very name the loader knows it by finds it
    // without touching the file system; RTLD_NODELETE marks it never to be
    // unmapped, and the handle is kept as one more reference.
    return dlopen(self->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

#endif

}  // namespace agent
