#include "support/DisplayKinds.h"

#include <cerrno>
#include <cstring>

namespace sessiontest {

namespace {

// Only keepsItsEndOpen keeps connections open; readsSlowly and closesLate get the 150 ms and 300
// ms close delays. The other kinds keep the default options.
kvtest::FakeDisplay::Options displayAOptions(DisplayKind kind) {
    kvtest::FakeDisplay::Options options;
    options.keepConnectionsOpen = kind == DisplayKind::keepsItsEndOpen;
    if (kind == DisplayKind::readsSlowly) options.closeDelay = kSlowDisplayCloseDelay;
    if (kind == DisplayKind::closesLate) options.closeDelay = kLateDisplayCloseDelay;
    return options;
}

}  // namespace

const char* describe(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::closesAtOnce:
            return "a display that closes its end at once";
        case DisplayKind::keepsItsEndOpen:
            return "a display that reads but keeps its end open";
        case DisplayKind::takesNoConnection:
            return "a display whose TCP port takes no connection";
        case DisplayKind::readsSlowly:
            return "a display that reads each message but closes its end only a while later";
        case DisplayKind::closesLate:
            return "a display that reads each message but closes its end after the app stopped waiting";
    }
    return "?";
}

TwoDisplays::TwoDisplays(DisplayKind kind, OrderWaits waits) : kind_(kind), waits_(waits) {}

// The engines and the app, built on the displays, are released before the displays stop.
TwoDisplays::~TwoDisplays() {
    bSide.reset();
    aSide.reset();
    app.reset();
    stopDisplays();
}

// The null checks let this run after a pick that failed partway through.
void TwoDisplays::stopDisplays() {
    if (b) b->stop();
    if (a) a->stop();
    b.reset();
    noConnection.reset();
    a.reset();
}

bool TwoDisplays::startOnSamePorts(std::string& error) {
    a = std::make_unique<kvtest::FakeDisplay>(displayAOptions(kind_));
    if (!a->start(&error)) {
        error = "display A: " + error;
        return false;
    }
    uint16_t tcpPort = a->tcpPort();
    // For takesNoConnection, B's TCP port becomes the port that accepts nothing, so the app's
    // connects to B never complete.
    if (kind_ == DisplayKind::takesNoConnection) {
        noConnection = std::make_unique<PortTakingNoConnection>();
        if (!noConnection->ready()) {
            error = std::string("no port that takes no connection: ") + std::strerror(errno);
            return false;
        }
        tcpPort = noConnection->port();
    }
    kvtest::FakeDisplay::Options bOptions;
    bOptions.bindAddress = "127.0.0.2";
    bOptions.udpPort = a->udpPort();
    bOptions.tcpPort = tcpPort;
    b = std::make_unique<kvtest::FakeDisplay>(bOptions);
    if (!b->start(&error)) {
        error = "display B: " + error;
        return false;
    }
    return true;
}

bool TwoDisplays::start() {
    // The system picks A's ports on 127.0.0.1, where they are free; on 127.0.0.2 another test may hold
    // one of them meanwhile (a display of its own, or a connection from that address), so a few picks
    // are tried.
    constexpr int kPortPicks = 20;
    std::string error;
    bool started = false;
    // The loop stops at the first pick that starts both displays. After each failure, what that
    // pick set up is stopped; `error` keeps only the last reason.
    for (int pick = 0; pick < kPortPicks && !started; ++pick) {
        started = startOnSamePorts(error);
        if (!started) stopDisplays();
    }
    if (!started) {
        ADD_FAILURE() << error;
        return false;
    }
    const uint16_t tcpPort = b->tcpPort();

    // The config starts as ConnectedApp sets it. The connect time-out is always the real one, and
    // the read, order and delivery waits go back to real unless the display closes at once and
    // generous waits were asked for.
    const bool generousWaits = kind_ == DisplayKind::closesAtOnce && waits_ == OrderWaits::generousWhereTheyCost;
    app = std::make_unique<ConnectedApp>(*a, [tcpPort, generousWaits](KVLinkConfig& config) {
        const KVLinkConfig real;
        config.displayTcpPort = tcpPort;
        config.tcpConnectTimeout = real.tcpConnectTimeout;
        if (!generousWaits) {
            config.tcpReadWait = real.tcpReadWait;
            config.datagramOrderWait = real.datagramOrderWait;
            config.datagramDeliveryWait = real.datagramDeliveryWait;
        }
    });
    aSide = std::make_unique<kvtest::FakeDisplayEngines>(*a, app->endpoint());
    bSide = std::make_unique<kvtest::FakeDisplayEngines>(*b, app->endpoint());
    return true;
}

void forEveryDisplayKind(const std::function<void(DisplayKind kind, TwoDisplays& displays)>& body) {
    for (const auto kind : kEveryDisplayKind) {
        SCOPED_TRACE(describe(kind));
        // Each kind gets fresh displays, destroyed at the end of its turn. When start fails it has
        // already recorded the failure, so the body is skipped.
        TwoDisplays displays(kind);
        if (displays.start()) body(kind, displays);
    }
}

void TwoDisplays::connectToB() {
    app->nodeManager->setConnectedNode(
        std::make_shared<KVNode>("Display B", "DISPLAY-B-UID", b->bindAddress()));
}

}  // namespace sessiontest
