// The README.txt a new mods directory gets, as its bytes land on disk: the
// library writes it in text mode, which stores each newline as CR LF on
// Windows.
#pragma once

#include <string>

#include "mods_readme_text.h"

namespace fake {

inline std::string modsReadme() {
    std::string bytes;
    for (const char c : std::string(EMBERHOOK_MODS_README)) {
#ifdef _WIN32
        if (c == '\n') bytes += '\r';
#endif
        bytes += c;
    }
    return bytes;
}

}  // namespace fake
