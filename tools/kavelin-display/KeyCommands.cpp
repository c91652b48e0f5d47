/*
 * Maps each key typed on the console to one action on the simulated display's parts: the session,
 * the screen stream, the presentation remotes, annotation and spotlight. runKeyCommand reaches
 * them through the SimulatedDisplay accessors and changes one setting or sends one thing per key.
 * keyHelp gives the line that lists the keys. The answer keys step through their values in a cycle
 * rather than setting one directly.
 */
#include "kavelin-display/KeyCommands.h"

#include "kavelin-display/SimulatedDisplay.h"

namespace kvdisplay {

namespace {
// Codes handed to closeConnection: 0 for a plain close ('c'), and 1 for a close because another
// device took over ('t').
constexpr int kClosed = 0, kTakenOver = 1;

// Steps Confirm → Refuse → Silent → Confirm, so repeated 's' presses visit each answer in turn.
SpotlightAnswer nextSpotlightAnswer(SpotlightAnswer answer) {
    switch (answer) {
        case SpotlightAnswer::Confirm:
            return SpotlightAnswer::Refuse;
        case SpotlightAnswer::Refuse:
            return SpotlightAnswer::Silent;
        case SpotlightAnswer::Silent:
            return SpotlightAnswer::Confirm;
    }
    // Reached only if answer holds a value outside the three enumerators; it restarts the cycle.
    return SpotlightAnswer::Confirm;
}
}  // namespace

const char* keyHelp() {
    return "keys: l lock/unlock, c close the connection, t close as taken over by another device, "
           "h heartbeats on/off, p stall/resume the screen stream, a annotation on/off, d draw a stroke, s spotlight answers (confirm, refuse, "
           "silent), w WPS answer, b whiteboard answer, n/v next/previous slide by the display, e end the slide show, ? help, "
           "q quit";
}

bool runKeyCommand(SimulatedDisplay& display, char key) {
    DisplaySession& session = display.session();
    switch (key) {
        case 'l':
            // Reads the lock and then writes its opposite, so each 'l' flips it; 'h' and 'a' below
            // work the same way.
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
        case 'p':
            // A stalled stream holds the next picture back; the connection stays open.
            if (display.mirroring().isPaused()) {
                display.mirroring().resume();
                display.log("screen stream resumed");
            } else {
                display.mirroring().pause();
                display.log("screen stream stalled (p resumes it)");
            }
            break;
        case 'w':
            display.presentations().setWPSAnswer(nextStartAnswer(display.presentations().wpsAnswer()));
            break;
        case 'b':
            display.presentations().setWhiteboardAnswer(
                nextStartAnswer(display.presentations().whiteboardAnswer()));
            break;
        case 'n':
            display.presentations().turnSlide(+1);
            break;
        case 'v':
            display.presentations().turnSlide(-1);
            break;
        case 'e':
            display.presentations().endSlideShow();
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
