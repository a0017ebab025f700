// Sends the library's console lines to /dev/null for as long as the object
// lives, written the way the console writes them (pieces, newline, flush), so
// that the cost of printing stays in what is measured.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "../src/console/console.h"

namespace bench {

class DevNullConsole {
  public:
    DevNullConsole() {
        if (file_ == nullptr) file_ = std::fopen("/dev/null", "w");
        if (file_ == nullptr) throw std::runtime_error("cannot open /dev/null");
        console::setSink(sink);
    }
    ~DevNullConsole() { console::setSink(nullptr); }
    DevNullConsole(const DevNullConsole&) = delete;
    DevNullConsole& operator=(const DevNullConsole&) = delete;

  private:
    static void sink(console::Stream, std::string_view prefix, const std::string_view* parts,
                     std::size_t count) {
        std::fwrite(prefix.data(), 1, prefix.size(), file_);
        for (std::size_t i = 0; i < count; ++i)
            std::fwrite(parts[i].data(), 1, parts[i].size(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

    static inline std::FILE* file_ = nullptr;
};

}  // namespace bench
