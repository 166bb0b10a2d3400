#pragma once
// Texts a client sent, made safe to show to an operator: bytes that could
// steer a terminal or break a line are written as \xNN, and a long text is
// cut with a note of how much was left out. The server log and every
// statistics output use it.

#include <cstddef>
#include <string>

namespace router {

enum class Escape {
    Controls,         // 0x00-0x1F and 0x7F (the log: other bytes as they arrived)
    ControlsAndC1,    // also 0x80-0x9F, the C1 controls of Latin-1 (the window, JSON)
    AllButAscii,      // every byte outside 0x20-0x7E (a terminal of unknown encoding)
};

// The text with the chosen bytes escaped. Once the shown text reaches
// maxBytes the rest is left out and " ...(N more bytes)" follows, N counting
// the bytes of `text` not shown; so the result holds at most maxBytes + 3
// bytes before that note.
std::string PrintableText(const std::string& text, size_t maxBytes, Escape which);

}  // namespace router
