// The C++ runtime's default terminate handler, defined here for the library
// alone. libstdc++'s own prints the active exception's type, demangled, and so
// brings the runtime's whole demangler (46 KB) into a library that lets no
// exception out of its code: every entry point and callback catches, or is
// noexcept over code that cannot throw. With this definition the linker takes
// neither the runtime's handler nor the demangler; a terminate, which only a
// bug can cause, aborts as it would have, without the message.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx
