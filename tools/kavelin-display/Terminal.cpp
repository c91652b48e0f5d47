/*
 * Switches a terminal on standard input to unechoed key-by-key reading; the destructor restores
 * the saved settings only if the switch succeeded.
 */
#include "kavelin-display/Terminal.h"

#include <unistd.h>

namespace kvdisplay {

KeysWithoutReturn::KeysWithoutReturn() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C is still SIGINT
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    changed_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

KeysWithoutReturn::~KeysWithoutReturn() {
    if (changed_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

}  // namespace kvdisplay
