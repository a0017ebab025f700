/*
 * Installs a sink on the console module that joins each message's prefix and parts into one Line
 * tagged with its stream and appends it, under a mutex, to a list shared by all instances. The
 * constructor empties the list before installing the sink, and the destructor removes the sink.
 */
#include "console_capture.h"

#include <mutex>

namespace fake {
namespace {

std::mutex g_mutex;
std::vector<Line> g_lines;

void sink(console::Stream stream, std::string_view prefix, const std::string_view* parts,
          std::size_t count) {
    std::string text(prefix);
    for (std::size_t i = 0; i < count; ++i) text.append(parts[i]);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({stream, std::move(text)});
}

}  // namespace

ConsoleCapture::ConsoleCapture() {
    clear();
    console::setSink(sink);
}

ConsoleCapture::~ConsoleCapture() {
    console::setSink(nullptr);
}

std::vector<Line> ConsoleCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void ConsoleCapture::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace fake
