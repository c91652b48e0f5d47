#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest start of `text` that has at most `maxBytes` bytes and does not end inside a UTF-8
// sequence.
std::string utf8Prefix(std::string_view text, size_t maxBytes);

// A key that orders texts without regard to letter case: the text case-folded and decomposed (NFKD), so
// that comparing two keys byte by byte compares the texts' Unicode characters, "äpfel" before "Ärzte".
// Text that is not UTF-8 has its broken bytes replaced first.
std::string caseFoldedSortKey(std::string_view text);
