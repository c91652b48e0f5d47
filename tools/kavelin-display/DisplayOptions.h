#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavelin-display/DisplaySpotlight.h"
#include "kavelin-display/StartAnswer.h"

namespace kvdisplay {

// What the simulated display is and where it listens, from its command line. The ports it listens on
// differ from the app's (7990, 7991, 7993), so that both run on one host.
struct DisplayOptions {
    std::string name = "Simulated Display";
    std::string uid = "SIMULATED-DISPLAY-0001";
    std::string version = "2.0";
    std::optional<std::string> password;  // none: connects need no password
    int width = 1920;                     // the screen: answered to the size request, and streamed
    int height = 1080;
    int fps = 30;
    std::string bindAddress = "127.0.0.1";
    uint16_t udpPort = 17990;
    uint16_t tcpPort = 17991;
    // The app's ports: answers and the display's own messages go there, at the host that asked.
    uint16_t appUdpPort = 7990;
    uint16_t appTcpPort = 7991;
    uint16_t appStreamPort = 7993;
    // How WPS and whiteboard starts are answered, and the document a WPS start opens.
    StartAnswer wps = StartAnswer::ok;
    std::string wpsFile = "Lesson.docx";
    StartAnswer whiteboard = StartAnswer::ok;
    std::string uploadFolder;  // where uploads go; empty: a new temporary folder
    uint64_t slides = 12;      // pages of the slide deck whose images it serves
    SpotlightAnswer spotlight = SpotlightAnswer::Confirm;  // how the spotlight switches are answered
    // Where to write its QR code as a PNG picture at start; none: no picture.
    std::optional<std::string> qrCodePath;
};

struct ParsedDisplayOptions {
    DisplayOptions options;
    bool help = false;
    std::string error;  // empty when the arguments are good
};

// Reads "--name TEXT" or "--name=TEXT" style arguments (without the program name). A bad or unknown
// argument gives an error that names it; nothing is guessed.
ParsedDisplayOptions parseDisplayOptions(const std::vector<std::string>& arguments);

// The usage text, several lines.
std::string displayUsage();

}  // namespace kvdisplay
