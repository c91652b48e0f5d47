#pragma once

#include <termios.h>

namespace kvdisplay {

// While it lives, a terminal on standard input hands over each key as it is typed, without echo and
// without waiting for Return; Ctrl-C still interrupts. Standard input that is not a terminal is left
// alone. The terminal is put back as it was when this goes.
class KeysWithoutReturn {
public:
    KeysWithoutReturn();
    ~KeysWithoutReturn();
    KeysWithoutReturn(const KeysWithoutReturn&) = delete;
    KeysWithoutReturn& operator=(const KeysWithoutReturn&) = delete;

private:
    bool changed_ = false;
    termios saved_{};
};

}  // namespace kvdisplay
