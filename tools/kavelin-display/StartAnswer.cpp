/*
 * Converts start answers to and from their names, and steps them in a fixed cycle for the console
 * keys.
 */
#include "kavelin-display/StartAnswer.h"

namespace kvdisplay {

std::optional<StartAnswer> parseStartAnswer(const std::string& text) {
    if (text == "ok") return StartAnswer::ok;
    if (text == "fail") return StartAnswer::fail;
    if (text == "silent") return StartAnswer::silent;
    return std::nullopt;
}

const char* startAnswerName(StartAnswer answer) {
    switch (answer) {
        case StartAnswer::ok: return "ok";
        case StartAnswer::fail: return "fail";
        case StartAnswer::silent: return "silent";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

StartAnswer nextStartAnswer(StartAnswer answer) {
    switch (answer) {
        case StartAnswer::ok: return StartAnswer::fail;
        case StartAnswer::fail: return StartAnswer::silent;
        case StartAnswer::silent: return StartAnswer::ok;
    }
    // Such a value restarts the cycle at ok.
    return StartAnswer::ok;
}

}  // namespace kvdisplay
