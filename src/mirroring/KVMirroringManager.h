#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "link/KVAction.h"
#include "link/KVProtocolActionHandler.h"
#include "mirroring/KVMirroringConfig.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Geometry.h"

class KVMirroringService;
class KVNodeManager;
class KVVideoDecoder;
class KVVideoRendering;

// Category 3 commands.
enum KVMirroringCommand : unsigned {
    KVMirroringCommandStart = 0,       // the display connects to the phone's stream port and sends its screen
    KVMirroringCommandStop = 1,
    KVMirroringCommandVideoParams = 6,  // screen-size request
    KVMirroringCommandVideoParamsReply = 20,  // "width", "height"
};

// The pipeline's stages and where the manager reaches the link and the app. Empty members get the
// process-wide instances: the decoder, the renderer and the listener (given the decoder and the
// connected display's address), the default notification center and the main run loop.
struct KVMirroringManagerEnvironment {
    std::shared_ptr<KVVideoDecoder> decoder;
    std::shared_ptr<KVVideoRendering> renderer;
    std::shared_ptr<KVMirroringService> service;
    platform::foundation::NotificationCenter* center = nullptr;
    platform::foundation::RunLoop* runLoop = nullptr;
};

// Runs the screen mirroring: speaks category 3 (start and stop the stream, ask for the display's screen
// size) and orders the preparing, starting, stopping and restarting of the listener, the decoder, the
// renderer and the display's sender. Reacts to the end of the connection, to the app entering the
// background and to the listener ending by itself, and converts a point of the shown picture into the
// display's 0..65535 space for the touch commands.
//
// The prepare, start, stop and restart sequences run one at a time on the serial queue
// "KVMirroringManager": a prepare's completion (where the mirroring screen starts the stages) runs
// there too, so a stop never interleaves with a start. A stop cancels a prepare that is still waiting
// for the size reply, or for the send of its request; its completion then gets NO.
class KVMirroringManager : public KVProtocolActionHandler, public std::enable_shared_from_this<KVMirroringManager> {
public:
    using Environment = KVMirroringManagerEnvironment;
    using Point = platform::graphics::Point;
    using Size = platform::graphics::Size;
    using PrepareCompletion = std::function<void(bool ready)>;

    // The size-request handshake.
    enum : int { kIdle = 0, kWaiting = 1, kAnswered = 2 };
    static constexpr unsigned kCategory = 3;

    static KVMirroringManager& sharedInstance();
    // Registers the manager with the node manager's protocol handler for category 3, observes the
    // listener's `listening`, the connection close and the app entering the background, and has the
    // decoder report new picture sizes here.
    static std::shared_ptr<KVMirroringManager> create(std::shared_ptr<KVNodeManager> nodeManager,
                                                      KVMirroringConfig config = KVMirroringConfig::shared(),
                                                      Environment environment = {});
    ~KVMirroringManager() override;

    // --- Category 3 (transport queues): cmd 20 from the connected display; the rest is ignored.
    void processJsonAction(const KVJsonAction& action) override;
    void receiveVideoParams(const KVJsonAction& action);
    // Asks the display for its screen size and waits up to the configured time for the reply: the
    // reply's dictionary, or none after the time-out or when a stop cancels the wait. Blocks.
    std::optional<nlohmann::json> requestVideoParams();

    void startMirroring();
    void stopMirroring();

    // Once per connection asks the display for its size (going on at 0 x 0 after the time-out), stores
    // it in the display record and here, and calls the completion with YES on the sequence queue; a
    // stop before the size has come calls it with NO. Returns at once.
    void prepareServiceWithCompletionBlock(PrepareCompletion completion);
    bool startService();
    void stopService();
    bool startDecoding();
    void stopDecoding();
    bool startRendering();
    void stopRendering();

    // The stop sequence (rendering, decoding, the stop message, the listener) on the sequence queue;
    // returns at once.
    void stopMirroringAndServices();
    // The restart sequence (the stop message, the listener, its restart tag, the listener, the start
    // message) on the sequence queue; decoder and renderer keep running. Returns at once.
    void restartMirroringAndServices();
    void stopMirroringAndServicesAfterDelay(double seconds);
    void cancelScheduledStoppingRequest();

    std::shared_ptr<KVVideoRendering> renderingView() const;
    void setRenderingView(std::weak_ptr<KVVideoRendering> view);
    Size videoSize() const;
    void setVideoSize(Size size);

    // A point of the video view (points) to the display's space: the picture pixel the renderer finds
    // under it, x / width * 65536 and y / height * 65535, each clamped to 0..65535.
    Point absolutePointFromViewPoint(Point viewPoint) const;
    // The same from a picture pixel and a video size (0 x 0: positive values give 65535, others 0).
    static Point absolutePoint(Point picturePixel, Size videoSize);

    void connectionDidClose(const platform::foundation::Notification& notification);
    void applicationDidEnterBackground(const platform::foundation::Notification& notification);
    // The listener's `listening` changed (on the listener's thread).
    void listeningDidChange(bool newValue, bool oldValue);

    bool serviceReady() const { return serviceReady_.load(); }
    bool mirroring() const { return mirroring_.load(); }
    int handshakeState() const;
    // The last size reply, null while a request is out or before any.
    nlohmann::json videoParams() const;
    const std::shared_ptr<KVMirroringService>& service() const { return service_; }
    const std::shared_ptr<KVVideoDecoder>& decoder() const { return decoder_; }
    std::shared_ptr<KVVideoRendering> renderer() const { return renderer_; }
    // Where the sequences run; tests wait on it.
    platform::foundation::SerialQueue& sequenceQueue() { return *sequenceQueue_; }

    // Use create().
    KVMirroringManager(std::shared_ptr<KVNodeManager> nodeManager, KVMirroringConfig config, Environment environment);

private:
    void runStopSequence();
    void runRestartSequence();
    // Cancels a waiting prepare and every queued one; with `serviceGone` also marks the service not ready,
    // in the same step.
    void cancelPrepares(bool serviceGone = false);
    // The size request of the prepare made at `generation`; none at once when a stop has come since.
    std::optional<nlohmann::json> requestVideoParams(uint64_t generation);
    bool sendCommand(unsigned command) const;
    std::string displayAddress() const;

    const std::shared_ptr<KVNodeManager> nodeManager_;
    const KVMirroringConfig config_;
    const std::shared_ptr<KVVideoDecoder> decoder_;
    const std::shared_ptr<KVVideoRendering> renderer_;
    const std::shared_ptr<KVMirroringService> service_;
    platform::foundation::NotificationCenter& center_;
    platform::foundation::RunLoop& runLoop_;
    std::shared_ptr<platform::foundation::SerialQueue> sequenceQueue_;

    std::atomic<bool> serviceReady_{false};
    std::atomic<bool> mirroring_{false};

    // The size handshake; a stop bumps the generation, which ends a waiting request.
    mutable std::mutex handshakeMutex_;
    std::condition_variable handshakeChanged_;
    int handshakeState_ = kIdle;
    nlohmann::json videoParams_;
    // Size requests handed to the global queue, and the latest of them whose send has returned.
    uint64_t sizeRequestsMade_ = 0;
    uint64_t sizeRequestsSent_ = 0;
    std::atomic<uint64_t> prepareGeneration_{0};

    mutable std::mutex stateMutex_;
    std::weak_ptr<KVVideoRendering> renderingView_;
    Size videoSize_;

    platform::foundation::ObserverToken listeningObserver_;
    platform::foundation::ObserverToken closeObserver_;
    platform::foundation::ObserverToken backgroundObserver_;
};
