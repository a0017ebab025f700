// Collects what the library logs, line by line and stream by stream, for as
// long as a ConsoleCapture lives.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

#include "../../src/console/console.h"

namespace fake {

struct Line {
    console::Stream stream;
    std::string text;
    bool operator==(const Line& other) const {
        return stream == other.stream && text == other.text;
    }
};

inline Line Out(std::string text) {
    return {console::Stream::Out, std::move(text)};
}
inline Line Err(std::string text) {
    return {console::Stream::Err, std::move(text)};
}

inline void PrintTo(const Line& line, std::ostream* os) {
    *os << (line.stream == console::Stream::Out ? "out: " : "err: ") << '"' << line.text << '"';
}

// An error line that reports a failure: the head the code writes, then the
// exception's own message, which must not be empty.
MATCHER_P(ErrorLine, head, "an error line: \"" + std::string(head) + "\" and a message") {
    const std::string prefix(head);
    return arg.stream == console::Stream::Err && arg.text.size() > prefix.size() &&
           arg.text.compare(0, prefix.size(), prefix) == 0;
}

class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<Line> lines() const;
    void clear();
};

}  // namespace fake
