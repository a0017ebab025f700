/*
 * Builds each log line from a prefix and its parts, and sends it either to a sink set with setSink
 * or to stdout or stderr. info, detail and item write to standard output and differ only in
 * prefix; error uses the first prefix on standard error. setSink may be called at any time, from
 * any thread; each line goes to whichever sink was stored last.
 */
#include "console.h"

#include <atomic>
#include <cstdio>

namespace console {
namespace {

constexpr std::string_view kPrefix = "[Emberhook] ";
constexpr std::string_view kDetailPrefix = "[Emberhook]   ";
constexpr std::string_view kItemPrefix = "  - ";

// Null means no sink, so lines go to the standard streams.
std::atomic<Sink> g_sink{nullptr};

void lockStream(std::FILE* f) noexcept {
#ifdef _WIN32
    _lock_file(f);
#else
    flockfile(f);
#endif
}

void unlockStream(std::FILE* f) noexcept {
#ifdef _WIN32
    _unlock_file(f);
#else
    funlockfile(f);
#endif
}

void put(std::string_view text, std::FILE* f) noexcept {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

void write(Stream stream, std::string_view prefix,
           std::initializer_list<std::string_view> parts) noexcept {
    // When a sink is set it gets every line, with the prefix passed separately, and the streams
    // get nothing.
    if (Sink sink = g_sink.load(std::memory_order_acquire)) {
        sink(stream, prefix, parts.begin(), parts.size());
        return;
    }
    std::FILE* f = stream == Stream::Err ? stderr : stdout;
    // Holding the stream's lock across the prefix, parts and newline keeps each line whole when
    // threads log at once.
    lockStream(f);
    put(prefix, f);
    for (std::string_view part : parts) put(part, f);
    std::fputc('\n', f);
    std::fflush(f);
    unlockStream(f);
}

}  // namespace

void info(std::initializer_list<std::string_view> parts) noexcept {
    write(Stream::Out, kPrefix, parts);
}

void detail(std::initializer_list<std::string_view> parts) noexcept {
    write(Stream::Out, kDetailPrefix, parts);
}

void item(std::initializer_list<std::string_view> parts) noexcept {
    write(Stream::Out, kItemPrefix, parts);
}

void blank() noexcept {
    // With an empty prefix and no parts, only the newline is written.
    write(Stream::Out, {}, {});
}

void error(std::initializer_list<std::string_view> parts) noexcept {
    write(Stream::Err, kPrefix, parts);
}

void setSink(Sink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

}  // namespace console
