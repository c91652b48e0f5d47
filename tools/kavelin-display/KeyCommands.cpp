#include "kavelin-display/KeyCommands.h"

#include "kavelin-display/SimulatedDisplay.h"

namespace kvdisplay {

namespace {
constexpr int kClosed = 0, kTakenOver = 1;

SpotlightAnswer nextSpotlightAnswer(SpotlightAnswer answer) {
    switch (answer) {
        case SpotlightAnswer::Confirm:
            return SpotlightAnswer::Refuse;
        case SpotlightAnswer::Refuse:
            return SpotlightAnswer::Silent;
        case SpotlightAnswer::Silent:
            return SpotlightAnswer::Confirm;
    }
    return SpotlightAnswer::Confirm;
}
}  // namespace

const char* keyHelp() {
    return "keys: l lock/unlock, c close the connection, t close as taken over by another device, "
           "h heartbeats on/off, a annotation on/off, d draw a stroke, s spotlight answers (confirm, refuse, "
           "silent), ? help, q quit";
}

bool runKeyCommand(SimulatedDisplay& display, char key) {
    DisplaySession& session = display.session();
    switch (key) {
        case 'l':
            session.setLocked(!session.locked());
            break;
        case 'c':
            session.closeConnection(kClosed);
            break;
        case 't':
            session.closeConnection(kTakenOver);
            break;
        case 'h':
            session.setSendsHeartbeats(!session.sendsHeartbeats());
            break;
        case 'a':
            display.annotation().sendState(!display.annotation().annotating());
            break;
        case 'd':
            display.annotation().sendSampleStroke();
            break;
        case 's':
            display.spotlight().setAnswer(nextSpotlightAnswer(display.spotlight().answer()));
            break;
        case '?':
            display.log(keyHelp());
            break;
        case 'q':
            return false;
        default:
            break;
    }
    return true;
}

}  // namespace kvdisplay
