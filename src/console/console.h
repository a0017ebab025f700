// One place that writes every line the library prints.
//
// A line is a prefix, the given pieces, a newline and a flush, written under
// the stream's lock so that lines from concurrent class-load threads do not
// mix mid-line. Nothing here allocates or throws: it is called from JVMTI
// callbacks.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace console {

enum class Stream { Out, Err };

// "[Emberhook] ..." on standard output.
void info(std::initializer_list<std::string_view> parts) noexcept;
// "[Emberhook]   ..." on standard output: second-level detail.
void detail(std::initializer_list<std::string_view> parts) noexcept;
// "  - ..." on standard output: an item of a listing.
void item(std::initializer_list<std::string_view> parts) noexcept;
// An empty line on standard output.
void blank() noexcept;
// "[Emberhook] ..." on standard error.
void error(std::initializer_list<std::string_view> parts) noexcept;

// Where lines go instead of the standard streams; for tests. A null sink
// restores the standard streams. The sink gets the prefix and the pieces of
// one line, without the newline.
using Sink = void (*)(Stream stream, std::string_view prefix, const std::string_view* parts,
                      std::size_t count);
void setSink(Sink sink) noexcept;

}  // namespace console
