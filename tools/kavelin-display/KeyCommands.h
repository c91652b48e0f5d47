#pragma once

namespace kvdisplay {

class SimulatedDisplay;

// The one-line help of the keys, shown at start and with '?'.
const char* keyHelp();

// Runs the command of one key typed on standard input; false when the key asks to quit. Other keys
// (spaces and line ends among them) do nothing.
bool runKeyCommand(SimulatedDisplay& display, char key);

}  // namespace kvdisplay
