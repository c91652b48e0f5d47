#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplayLink.h"

namespace kvdisplay {

// The display's side of a connection, for a person trying the app. Discovery, node info, the lock-state
// answer and the verify answers come from FakeDisplayLink (result 0 for a wrong password, 2 while
// locked, else 1); on top of it the session knows which app is connected, sends it heartbeats, its lock
// changes and a close, forgets it when it says goodbye, and tells an app that another one took over.
// The display's own messages go to the connected app's host, at the app's ports.
class DisplaySession {
public:
    using Log = std::function<void(const std::string& line)>;
    using Seconds = kvtest::FakeDisplay::Seconds;

    struct Options {
        kvtest::FakeDisplayIdentity identity;  // its need_password follows `password`
        std::optional<std::string> password;
        Seconds heartbeatPeriod{2.0};
        Log log;
    };

    struct ConnectedApp {
        std::string host;
        std::string uid;
        std::string name;
    };

    DisplaySession(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options);
    ~DisplaySession();
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    std::optional<ConnectedApp> connectedApp() const;
    bool isConnectedHost(const std::string& host) const;

    bool locked() const;
    // Answers connects with 2 while locked, and tells the connected app (25 or 26).
    void setLocked(bool locked);
    // Ends the connection from the display's side with "code" 0 (closed) or 1 (another device took
    // over). False when no app is connected.
    bool closeConnection(int code);

    bool sendsHeartbeats() const;
    void setSendsHeartbeats(bool on);

    // Told whenever the connection ends (the display closed it, the app said goodbye, another app took
    // over); on the thread that ended it.
    void setConnectionEndedHandler(std::function<void()> handler);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread heartbeats_;
};

}  // namespace kvdisplay
