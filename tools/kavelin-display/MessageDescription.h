#pragma once

#include <string>

#include "support/FakeDisplay.h"

namespace kvdisplay {

// One readable line for a message the display received: how and from where it came, what it is (named
// where the protocol names it) and its content: JSON compact, bytes in hex with their operands. A
// password is shown as "***"; long contents are cut.
std::string describeMessage(const kvtest::FakeDisplay::Message& message);

// `text` as one line that cannot steer a terminal: line breaks and other control characters (from a
// peer's name, say) become '?'.
std::string printableLine(std::string text);

}  // namespace kvdisplay
