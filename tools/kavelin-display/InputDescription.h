#pragma once

#include <optional>
#include <string>

#include "support/FakeDisplay.h"

namespace kvdisplay {

// A readable phrase for what a remote-input message asks of the display, or nullopt when the message is
// none: pointer and touch bytes ("left button down", "pointer move by 6, -8", "scroll by 0, -100",
// "touch down at 0.42, 0.17" as fractions of the screen), keys ("key down Backspace (8)"), typed text
// ("text \"hi\"") and named keys ("named key switch_window") of category 2, and the spotlight switch
// ("spotlight on"). A message too short for its command says "(short)".
std::optional<std::string> describeInput(const kvtest::FakeDisplay::Message& message);

}  // namespace kvdisplay
