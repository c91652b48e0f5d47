#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mirroring/KVMirroringConfig.h"
#include "mirroring/KVNALUSplitter.h"
#include "mirroring/KVParameterSetReader.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

class KVVideoDecoding;

// The first unit after setDataStreamBeginTag; posted on the listener thread, no user info.
inline constexpr const char* KVMirroringServiceDataStreamBeginNotification = "KVMirroringServiceDataStreamBegin";
// Every watchdog tick while no unit has come for longer than the stall threshold; {"delay": seconds}.
inline constexpr const char* KVMirroringServiceDataStreamDelayedNotification = "KVMirroringServiceDataStreamDelayed";
// The first tick within the threshold after a reported delay; no user info.
inline constexpr const char* KVMirroringServiceDataStreamBackToNormalNotification =
    "KVMirroringServiceDataStreamBackToNormal";

// What the listener takes from the app. Empty members get the defaults: a monotonic clock in seconds,
// the default notification center, the main run loop, the decoder's single instance, and no display
// (so no connection is accepted).
struct KVMirroringServiceEnvironment {
    std::function<double()> now;
    platform::foundation::NotificationCenter* center = nullptr;
    platform::foundation::RunLoop* runLoop = nullptr;
    std::shared_ptr<KVVideoDecoding> decoder;
    // The connected display's address; a connection from any other address is closed at once.
    std::function<std::optional<std::string>()> displayAddress;
};

// Receives the display's screen: accepts the display's TCP connection on the stream port on a thread of
// its own, cuts the H.264 stream into NAL units and hands them to the decoder. A watchdog on the main
// run loop tells, by notification, when units stop coming and when they come again.
//
// A stream whose parameter set declares pictures over the configured bound, or no size that can be read,
// is broken: neither that unit nor any after it is handed on or counted as an arrival, its connection is
// closed, and so is every later connection of the display until the stream begins anew (a start that is
// not a restart's). The watchdog then reports the stall, as for a display that stopped sending, and the
// mirroring screen handles it so: it restarts the stream once, and ends the connection when nothing
// comes. The same holds from the decoder's first refusal of a picture size on. While the decoder works, a
// stream that begins anew counts no arrival (and is not announced as begun) before its first parameter
// set has been let through: what comes before a refused first set is no stream.
class KVMirroringService : public std::enable_shared_from_this<KVMirroringService> {
public:
    using Environment = KVMirroringServiceEnvironment;
    // Told of every change of `listening`, on the thread that changed it.
    using ListeningObserver = std::function<void(bool newValue, bool oldValue)>;
    enum : int { kRunning = 1, kEnded = 2 };
    static constexpr size_t kReadSize = 1024;

    static KVMirroringService& sharedInstance();
    // Until setEnvironment, sharedInstance() accepts no connection (no display address).
    static std::shared_ptr<KVMirroringService> create(uint16_t port, KVMirroringConfig config = KVMirroringConfig::shared(),
                                                      Environment environment = {});
    ~KVMirroringService();
    KVMirroringService(const KVMirroringService&) = delete;
    KVMirroringService& operator=(const KVMirroringService&) = delete;

    // The decoder and the display's address; the manager gives them to the process-wide listener.
    void setDecoder(std::shared_ptr<KVVideoDecoding> decoder);
    void setDisplayAddressSource(std::function<std::optional<std::string>()> source);

    // Opens the listening socket, starts the listener thread and the watchdog. NO when already running
    // or when the socket cannot be set up; a restart's start that fails ends the restart (the restart tag
    // is cleared), so that the next start begins a new stream.
    bool start();
    // Stops the watchdog and the listener thread and waits until the thread has ended. At once when
    // none runs.
    void stop();

    // The splitter: called on the listener thread for every chunk received.
    void didReceiveMirroringData(const uint8_t* data, size_t length);

    void startCheckingDataStreamStatus();
    void stopCheckingDataStreamStatus();
    void checkDataStreamStatus();
    void setDataStreamBeginTag() { isDataStreamBegin_.store(true); }
    void setRestartTag() { restartTag_.store(true); }
    // For a restart that did not reach start(): the next start is a new stream's.
    void clearRestartTag() { restartTag_.store(false); }

    bool listening() const { return listening_.load(); }
    [[nodiscard]] platform::foundation::ObserverToken addListeningObserver(ListeningObserver observer);

    // Accessors.
    uint16_t port() const { return port_; }
    // The port bound while running (the configured one, or the system's pick for 0); 0 when none.
    uint16_t boundPort() const { return boundPort_.load(); }
    int serverSocket() const;
    int clientSocket() const;
    double lastDataArrivingTime() const { return lastDataArrivingTime_.load(); }
    bool hasReportedDelay() const { return hasReportedDelay_.load(); }
    bool restartTag() const { return restartTag_.load(); }
    bool isDataStreamBegin() const { return isDataStreamBegin_.load(); }
    int threadState() const { return threadConditionLock_.condition(); }
    bool isCheckingDataStreamStatus() const;
    // The splitter's state; read it only while no listener thread runs (or on that thread).
    const KVNALUSplitter& splitter() const { return splitter_; }
    uint64_t unitCount() const { return units_.load(); }
    uint64_t refusedConnectionCount() const { return refusedConnections_.load(); }
    // Connections of the display closed at once because its stream had been refused.
    uint64_t refusedStreamConnectionCount() const { return refusedStreams_.load(); }
    // Whether the display's stream is refused, until a start that is not a restart's.
    bool isStreamRefused() const { return displayRefused_.load(); }
    // Parameter sets the listener has read with its decoder (a set the same as the last one is not read
    // again).
    uint64_t readParameterSetCount() const { return setReader_.decodedSetCount(); }
    // Times the listener paused because the system was out of descriptors or memory.
    uint64_t acceptPauseCount() const { return acceptPauses_.load(); }

    // Use create().
    KVMirroringService(uint16_t port, KVMirroringConfig config, Environment environment);

private:
    enum class SetVerdict { notASet, admitted, refused };

    // start() up to the watchdog: false when the listener could not be started.
    bool startListening();
    void listenLoop();
    // Serves one accepted connection until it ends, its stream is refused or the thread is cancelled.
    void serveConnection(int client);
    // Whether `unit` is a parameter set, and if so whether it is let through: a set that declares pictures
    // over the bound, or no size that can be read, refuses the stream from it on.
    SetVerdict judgeParameterSet(const KVNALUSplitter::Bytes& unit);
    // Gives the decoder `unit` once its queue has room for it.
    void handOn(KVVideoDecoding& target, KVNALUSplitter::Bytes&& unit);
    // Whether the stream is refused, by the listener or, since the stream began, by the decoder (`target`,
    // when the caller holds it already).
    bool streamRefused();
    bool streamRefused(const std::shared_ptr<KVVideoDecoding>& target);
    void setListening(bool value);
    double now() const;
    std::shared_ptr<KVVideoDecoding> decoder() const;
    std::optional<std::string> displayAddress() const;

    const uint16_t port_;
    const KVMirroringConfig config_;
    std::function<double()> now_;
    platform::foundation::NotificationCenter& center_;
    platform::foundation::RunLoop& runLoop_;

    mutable std::mutex environmentMutex_;
    std::shared_ptr<KVVideoDecoding> decoder_;
    std::function<std::optional<std::string>()> displayAddress_;

    // Start and stop one at a time.
    std::mutex stageMutex_;
    std::thread listeningThread_;
    platform::foundation::ConditionLock threadConditionLock_{kEnded};
    std::atomic<bool> cancelled_{false};
    int wakeFd_ = -1;  // an eventfd that stop writes to, so that the thread's polls return

    // The descriptors: closed only by their owner (the listener thread, or start before the thread
    // exists) while holding this lock, so that stop never shuts down a number that was reused.
    mutable std::mutex socketMutex_;
    int server_sock_ = -1;
    int client_sock_ = -1;
    std::atomic<uint16_t> boundPort_{0};

    KVNALUSplitter splitter_;  // the listener thread's; reset by start
    KVParameterSetReader setReader_;  // likewise
    std::atomic<bool> displayRefused_{false};  // until a start that is not a restart's
    std::atomic<bool> awaitingFirstSet_{false};  // from a start that is not a restart's
    std::atomic<uint64_t> decoderRefusalsAtStart_{0};
    std::atomic<uint64_t> units_{0};
    std::atomic<uint64_t> refusedConnections_{0};
    std::atomic<uint64_t> refusedStreams_{0};
    KVLogThrottle refusedStreamLog_;  // a display that sends such a stream again and again
    KVLogThrottle refuseLog_;  // any host can connect as often as it likes
    std::atomic<uint64_t> acceptPauses_{0};

    std::atomic<bool> listening_{false};
    std::mutex observersMutex_;
    std::vector<std::shared_ptr<ListeningObserver>> observers_;

    // The watchdog.
    mutable std::mutex timerMutex_;
    std::shared_ptr<platform::foundation::Timer> dataStreamCheckingTimer_;
    std::atomic<double> lastDataArrivingTime_{0};
    std::atomic<bool> hasReportedDelay_{false};
    std::atomic<bool> restartTag_{false};
    std::atomic<bool> isDataStreamBegin_{false};
};
