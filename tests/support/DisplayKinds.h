#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/PortTakingNoConnection.h"
#include "support/SessionTestSupport.h"

// The displays the session engines meet, told apart by how they take the app's TCP messages, for tests of
// what the user's input waits for.
namespace sessiontest {

enum class DisplayKind {
    // Reads each frame and closes its end once the app's end is closed: the app learns it was read.
    closesAtOnce,
    // Reads each frame but keeps its end open: the app never learns that it was read.
    keepsItsEndOpen,
    // Its TCP port takes no connection: every connect stays under way until the app gives up.
    takesNoConnection,
    // Reads each frame and closes its end kSlowDisplayCloseDelay after the app's: the app learns each
    // message was read, within its read wait, but the display takes them more slowly than a person types.
    readsSlowly,
    // Reads each frame and closes its end kLateDisplayCloseDelay after the app's: later than the app waits
    // to learn that a message was read, so it never learns it in time.
    closesLate,
};

inline const std::vector<DisplayKind> kEveryDisplayKind = {DisplayKind::closesAtOnce, DisplayKind::keepsItsEndOpen,
                                                           DisplayKind::takesNoConnection, DisplayKind::readsSlowly,
                                                           DisplayKind::closesLate};

// How long the slowly reading display takes to close its end of each of the app's connections: below the
// app's read wait (0.2 s, KVLinkConfig::tcpReadWait), above the 60 ms between a fast typist's keys.
inline constexpr std::chrono::milliseconds kSlowDisplayCloseDelay{150};
// How long the display that closes late takes: above the app's read wait.
inline constexpr std::chrono::milliseconds kLateDisplayCloseDelay{300};

const char* describe(DisplayKind kind);

// Display A of the given kind on 127.0.0.1 with the app connected to it, and display B on 127.0.0.2, on
// the same ports, that the app can connect to instead. The link keeps its real connect time-out, which
// nothing the tests look at may wait for. Against a display that says late or never that it read a
// message, it keeps the real moments input waits for order too, since they are what is tested; against one
// that closes at once it waits for order generously (loopbackLinkConfig), so that order tests do not depend
// on the machine's speed.
class TwoDisplays {
public:
    // Which moments the link waits for order: generous against a display that closes at once (as above), or
    // the real ones against every display, for tests of how long input waits.
    enum class OrderWaits { generousWhereTheyCost, real };

    explicit TwoDisplays(DisplayKind kind, OrderWaits waits = OrderWaits::generousWhereTheyCost);
    ~TwoDisplays();

    // False (with a test failure) when a display or the port could not be set up.
    bool start();
    // Makes B the connected display, as a successful connect to it does.
    void connectToB();

    std::unique_ptr<kvtest::FakeDisplay> a;
    std::unique_ptr<kvtest::FakeDisplay> b;
    std::unique_ptr<PortTakingNoConnection> noConnection;
    std::unique_ptr<ConnectedApp> app;
    std::unique_ptr<kvtest::FakeDisplayEngines> aSide;
    std::unique_ptr<kvtest::FakeDisplayEngines> bSide;

private:
    // A on ports of the system's choice, B on the same ports; false (with the reason) when one is taken.
    bool startOnSamePorts(std::string& error);
    void stopDisplays();

    DisplayKind kind_;
    OrderWaits waits_;
};

// Runs `body` once for each kind of display, with the app connected to display A of that kind (a failure
// names the kind). What the body makes on the app's link must be gone when it returns.
void forEveryDisplayKind(const std::function<void(DisplayKind kind, TwoDisplays& displays)>& body);

// The lag the tests allow a message that must not wait for seconds. The app's own wait is a moment (0.2 s,
// KVLinkConfig::datagramOrderWait, or 0.3 s behind a display out of reach, datagramDeliveryWait); the rest
// is room for a loaded machine's scheduling, which can hold a thread for a few tenths of a second. Far below
// what waiting for the display's reading (2 s a message) or for a connect (10 s) would cost.
inline constexpr double kLagAllowed = 1.0;

// How long after `given` the display took the message in.
inline std::chrono::duration<double> lagOf(const kvtest::FakeDisplay::Message& message,
                                           std::chrono::steady_clock::time_point given) {
    return message.receivedAt - given;
}

}  // namespace sessiontest
