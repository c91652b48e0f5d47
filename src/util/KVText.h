#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest start of `text` that has at most `maxBytes` bytes and does not end inside a UTF-8
// sequence.
std::string utf8Prefix(std::string_view text, size_t maxBytes);

// How much of a text from a peer a log line shows.
inline constexpr size_t kLoggedTextBytes = 64;
// `text` for a log line: as it is when it fits in `maxBytes`, else its start (cut at a character
// boundary) followed by "... (n bytes)".
std::string loggedText(std::string_view text, size_t maxBytes = kLoggedTextBytes);

// A key that orders texts without regard to letter case: the text case-folded and decomposed (NFKD), so
// that comparing two keys byte by byte compares the texts' Unicode characters, "äpfel" before "Ärzte".
// Text that is not UTF-8 has its broken bytes replaced first.
std::string caseFoldedSortKey(std::string_view text);
