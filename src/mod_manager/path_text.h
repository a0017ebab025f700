// Narrow path text: the native bytes on Linux, UTF-8 on Windows.
//
// On Windows a path is UTF-16 underneath, and MinGW's path(std::string) reads
// narrow text in the ANSI code page, so both directions are spelled out here.
// A wide name with no UTF-8 form makes toNarrow throw filesystem_error.
#pragma once

#include <filesystem>
#include <string>

namespace path_text {

inline std::filesystem::path fromNarrow(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::u8path(text);
#else
    return std::filesystem::path(text);
#endif
}

inline std::string toNarrow(const std::filesystem::path& path) {
#ifdef _WIN32
    return path.u8string();
#else
    return path.string();
#endif
}

}  // namespace path_text
