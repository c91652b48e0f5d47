#pragma once

#include <optional>
#include <string>

namespace kvdisplay {

// How the simulated display answers a WPS or whiteboard start: opened, refused, or not at all.
enum class StartAnswer { ok, fail, silent };

// "ok", "fail" or "silent"; nullopt for anything else.
std::optional<StartAnswer> parseStartAnswer(const std::string& text);
const char* startAnswerName(StartAnswer answer);
// ok → fail → silent → ok, for a key that switches between them.
StartAnswer nextStartAnswer(StartAnswer answer);

}  // namespace kvdisplay
