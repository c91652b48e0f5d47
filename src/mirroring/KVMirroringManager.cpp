#include "mirroring/KVMirroringManager.h"

#include <algorithm>
#include <cmath>

#include "link/KVNodeManager.h"
#include "link/KVTransportService.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoRenderer.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/foundation/KVLog.h"
#include "platform/system/Application.h"
#include "util/KVJson.h"

namespace {
constexpr const char* kDelayedStopKey = "stopMirroringAndServices";
constexpr double kMaxCoordinate = 65535.0;

// One axis of the display's space: the fraction of the extent times `factor`, clamped to 0..65535.
double displayCoordinate(double value, double extent, double factor) {
    if (extent == 0) return value > 0 ? kMaxCoordinate : 0.0;  // what the division by zero gives
    const double scaled = value / extent * factor;
    if (!(scaled > 0)) return 0.0;  // also NaN
    return scaled > kMaxCoordinate ? kMaxCoordinate : scaled;
}
}  // namespace

KVMirroringManager& KVMirroringManager::sharedInstance() {
    // Made once and never destroyed: the transport queues and the listener may reach it until the end.
    static auto* instance =
        new std::shared_ptr<KVMirroringManager>(create(KVNodeManager::sharedInstance().shared_from_this()));
    return **instance;
}

std::shared_ptr<KVMirroringManager> KVMirroringManager::create(std::shared_ptr<KVNodeManager> nodeManager,
                                                               KVMirroringConfig config, Environment environment) {
    auto manager = std::make_shared<KVMirroringManager>(std::move(nodeManager), std::move(config),
                                                        std::move(environment));
    std::weak_ptr<KVMirroringManager> weak = manager;

    // The listener feeds this decoder and takes the stream from the connected display only.
    manager->service_->setDecoder(manager->decoder_);
    std::weak_ptr<KVNodeManager> nodes = manager->nodeManager_;
    manager->service_->setDisplayAddressSource([nodes]() -> std::optional<std::string> {
        auto nodeManager = nodes.lock();
        auto node = nodeManager ? nodeManager->connectedNode() : nullptr;
        if (!node) return std::nullopt;
        return node->address();
    });
    // A new picture size goes to the display record and here (and so to the decoder).
    manager->decoder_->setPictureSizeHandler([weak](KVVideoDecoding::Size size) {
        auto self = weak.lock();
        if (!self) return;
        if (auto node = self->nodeManager_->connectedNode()) node->setResolution({size.width, size.height});
        self->setVideoSize(size);
    });

    manager->listeningObserver_ = manager->service_->addListeningObserver([weak](bool newValue, bool oldValue) {
        if (auto self = weak.lock()) self->listeningDidChange(newValue, oldValue);
    });
    if (auto handler = manager->nodeManager_->protocolHandler()) handler->registerActionHandler(kCategory, manager);
    manager->closeObserver_ = manager->center_.addObserver(
        KVNodeManagerConnectionDidCloseNotification, [weak](const platform::foundation::Notification& n) {
            if (auto self = weak.lock()) self->connectionDidClose(n);
        });
    manager->backgroundObserver_ = manager->center_.addObserver(
        platform::system::kApplicationDidEnterBackgroundNotification,
        [weak](const platform::foundation::Notification& n) {
            if (auto self = weak.lock()) self->applicationDidEnterBackground(n);
        });
    return manager;
}

KVMirroringManager::KVMirroringManager(std::shared_ptr<KVNodeManager> nodeManager, KVMirroringConfig config,
                                       Environment environment)
    : nodeManager_(std::move(nodeManager)),
      config_(std::move(config)),
      decoder_(environment.decoder ? std::move(environment.decoder)
                                   : KVVideoDecoder::sharedInstance().shared_from_this()),
      renderer_(environment.renderer ? std::move(environment.renderer)
                                     : std::static_pointer_cast<KVVideoRendering>(
                                           KVVideoRenderer::sharedInstance().shared_from_this())),
      service_(environment.service ? std::move(environment.service)
                                   : KVMirroringService::sharedInstance().shared_from_this()),
      center_(environment.center ? *environment.center : platform::foundation::NotificationCenter::defaultCenter()),
      runLoop_(environment.runLoop ? *environment.runLoop : platform::foundation::RunLoop::main()),
      sequenceQueue_(platform::foundation::SerialQueue::create("KVMirroringManager")) {}

KVMirroringManager::~KVMirroringManager() {
    listeningObserver_.reset();
    closeObserver_.reset();
    backgroundObserver_.reset();
    cancelPrepares();
    runLoop_.cancelPerforms(this);
}

// ---------------------------------------------------------------------------------------------------------
// Category 3

void KVMirroringManager::processJsonAction(const KVJsonAction& action) {
    // A session message: only the connected display's counts.
    if (!nodeManager_->isConnectedNodeAddress(action.host())) return;
    if (action.command() == KVMirroringCommandVideoParamsReply) receiveVideoParams(action);
}

void KVMirroringManager::receiveVideoParams(const KVJsonAction& action) {
    {
        std::lock_guard lock(handshakeMutex_);
        videoParams_ = action.jsonDict();
        if (handshakeState_ != kWaiting) return;  // nothing waits: the reply only replaces the last one
        handshakeState_ = kAnswered;
    }
    handshakeChanged_.notify_all();
}

std::optional<nlohmann::json> KVMirroringManager::requestVideoParams() {
    return requestVideoParams(prepareGeneration_.load());
}

std::optional<nlohmann::json> KVMirroringManager::requestVideoParams(uint64_t generation) {
    uint64_t request = 0;
    {
        // A stop that came since the prepare was made ends it here, before anything is sent.
        std::lock_guard lock(handshakeMutex_);
        videoParams_ = nullptr;
        if (prepareGeneration_.load() != generation) return std::nullopt;
        handshakeState_ = kWaiting;
        request = ++sizeRequestsMade_;
    }
    // The send blocks for up to the link's connect time-out when the display does not take the
    // connection. It goes out on the global queue, so that a stop or a close ends this wait at once
    // instead of queueing behind the send; the wait for the reply counts from the end of the send.
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    platform::foundation::globalQueue().async([weak, nodes = nodeManager_, request] {
        nodes->sendJsonActionToConnectedNode({{"act", kCategory}, {"cmd", KVMirroringCommandVideoParams}}, KVViaTCP);
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->handshakeMutex_);
            self->sizeRequestsSent_ = std::max(self->sizeRequestsSent_, request);
        }
        self->handshakeChanged_.notify_all();
    });
    std::unique_lock lock(handshakeMutex_);
    const auto ended = [&] { return handshakeState_ == kAnswered || prepareGeneration_.load() != generation; };
    handshakeChanged_.wait(lock, [&] { return ended() || sizeRequestsSent_ >= request; });
    handshakeChanged_.wait_for(lock, config_.videoParamsTimeout, ended);
    const bool answered = handshakeState_ == kAnswered;
    handshakeState_ = kIdle;
    if (!answered) return std::nullopt;
    return videoParams_;
}

int KVMirroringManager::handshakeState() const {
    std::lock_guard lock(handshakeMutex_);
    return handshakeState_;
}

nlohmann::json KVMirroringManager::videoParams() const {
    std::lock_guard lock(handshakeMutex_);
    return videoParams_;
}

bool KVMirroringManager::sendCommand(unsigned command) const {
    return nodeManager_->sendJsonActionToConnectedNode({{"act", kCategory}, {"cmd", command}}, KVViaTCP);
}

std::string KVMirroringManager::displayAddress() const {
    auto node = nodeManager_->connectedNode();
    return node ? node->address() : std::string("(null)");
}

void KVMirroringManager::startMirroring() {
    sendCommand(KVMirroringCommandStart);
    mirroring_.store(true);
    KVLog("start mirroring request send to server %s", displayAddress().c_str());
}

void KVMirroringManager::stopMirroring() {
    sendCommand(KVMirroringCommandStop);
    mirroring_.store(false);
    KVLog("stop mirroring request send to server %s", displayAddress().c_str());
}

// ---------------------------------------------------------------------------------------------------------
// Stages

void KVMirroringManager::prepareServiceWithCompletionBlock(PrepareCompletion completion) {
    const uint64_t generation = prepareGeneration_.load();
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    sequenceQueue_->async([weak, generation, completion = std::move(completion)] {
        auto self = weak.lock();
        const auto finish = [&](bool ready) {
            if (completion) completion(ready);
        };
        if (!self || self->prepareGeneration_.load() != generation) {
            KVLog("mirroring prepare cancelled by a stop");
            return finish(false);
        }
        if (self->serviceReady_.load()) return finish(true);

        const std::optional<nlohmann::json> params = self->requestVideoParams(generation);
        if (self->prepareGeneration_.load() != generation) {
            KVLog("mirroring prepare cancelled by a stop");
            return finish(false);
        }
        // No reply: 0 x 0; the decoder puts the real size in place with the first picture.
        const nlohmann::json reply = params.value_or(nlohmann::json::object());
        const Size size{static_cast<double>(static_cast<int>(jsonInt(reply, "width"))),
                        static_cast<double>(static_cast<int>(jsonInt(reply, "height")))};
        if (auto node = self->nodeManager_->connectedNode()) node->setResolution({size.width, size.height});
        self->setVideoSize(size);
        bool cancelled = false;
        {
            // Checked and marked ready in one step against a stop or a connection close, which cancel
            // under the same lock: a closed connection never ends up marked ready.
            std::lock_guard lock(self->handshakeMutex_);
            cancelled = self->prepareGeneration_.load() != generation;
            if (!cancelled) self->serviceReady_.store(true);
        }
        if (cancelled) {
            KVLog("mirroring prepare cancelled by a stop");
            return finish(false);
        }
        finish(true);
    });
}

bool KVMirroringManager::startService() {
    cancelScheduledStoppingRequest();
    if (!serviceReady_.load()) {
        KVLog("mirroring service is not reay, prepare first");
        return false;
    }
    return service_->start();
}

void KVMirroringManager::stopService() {
    cancelScheduledStoppingRequest();
    service_->stop();
}

bool KVMirroringManager::startDecoding() {
    cancelScheduledStoppingRequest();
    decoder_->setRenderer(renderer_);
    return decoder_->start();
}

void KVMirroringManager::stopDecoding() { decoder_->stop(); }

bool KVMirroringManager::startRendering() {
    cancelScheduledStoppingRequest();
    return renderer_->start();
}

void KVMirroringManager::stopRendering() { renderer_->stop(); }

// ---------------------------------------------------------------------------------------------------------
// Sequences

void KVMirroringManager::cancelPrepares(bool serviceGone) {
    {
        std::lock_guard lock(handshakeMutex_);
        if (serviceGone) serviceReady_.store(false);
        prepareGeneration_.fetch_add(1);
    }
    handshakeChanged_.notify_all();
}

void KVMirroringManager::stopMirroringAndServices() {
    cancelPrepares();
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    sequenceQueue_->async([weak] {
        if (auto self = weak.lock()) self->runStopSequence();
    });
    KVLog("all mirroring services are scheduled to stopped");
}

void KVMirroringManager::runStopSequence() {
    // The stop message clears `mirroring` before the listener stops, so its end restarts nothing.
    stopRendering();
    stopDecoding();
    stopMirroring();
    stopService();
}

void KVMirroringManager::restartMirroringAndServices() {
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    sequenceQueue_->async([weak] {
        if (auto self = weak.lock()) self->runRestartSequence();
    });
}

void KVMirroringManager::runRestartSequence() {
    stopMirroring();
    stopService();
    service_->setRestartTag();  // the watchdog keeps counting from the last unit
    // A restart the listener did not take (the connection closed meanwhile) leaves nothing behind: the
    // next start, of a new session perhaps, is a new stream's.
    if (!startService()) service_->clearRestartTag();
    startMirroring();
}

void KVMirroringManager::stopMirroringAndServicesAfterDelay(double seconds) {
    cancelScheduledStoppingRequest();
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    const void* target = this;
    // The loop, not this object: the manager may be gone by the time the main queue runs this.
    platform::foundation::RunLoop* loop = &runLoop_;
    runLoop_.async([loop, weak, target, seconds] {
        if (weak.expired()) return;
        loop->performAfter(target, kDelayedStopKey, platform::foundation::Seconds(seconds), [weak] {
            if (auto self = weak.lock()) self->stopMirroringAndServices();
        });
    });
}

void KVMirroringManager::cancelScheduledStoppingRequest() {
    // Through the main queue, where the delayed stop is scheduled, so that a cancel and a schedule keep
    // their order.
    const void* target = this;
    platform::foundation::RunLoop* loop = &runLoop_;
    runLoop_.async([loop, target] { loop->cancelPerforms(target, kDelayedStopKey); });
}

// ---------------------------------------------------------------------------------------------------------
// View, size and points

std::shared_ptr<KVVideoRendering> KVMirroringManager::renderingView() const {
    std::lock_guard lock(stateMutex_);
    return renderingView_.lock();
}

void KVMirroringManager::setRenderingView(std::weak_ptr<KVVideoRendering> view) {
    {
        std::lock_guard lock(stateMutex_);
        if (!renderingView_.owner_before(view) && !view.owner_before(renderingView_)) return;  // the same
        renderingView_ = view;
    }
    renderer_->setRenderingView(std::move(view));
}

KVMirroringManager::Size KVMirroringManager::videoSize() const {
    std::lock_guard lock(stateMutex_);
    return videoSize_;
}

void KVMirroringManager::setVideoSize(Size size) {
    {
        std::lock_guard lock(stateMutex_);
        videoSize_ = size;
    }
    decoder_->setVideoSize(size);
}

KVMirroringManager::Point KVMirroringManager::absolutePointFromViewPoint(Point viewPoint) const {
    return absolutePoint(renderer_->pointInContentFrame(viewPoint), videoSize());
}

KVMirroringManager::Point KVMirroringManager::absolutePoint(Point q, Size size) {
    // 65536 across, 65535 down, as the display reads them.
    return {displayCoordinate(q.x, size.width, 65536.0), displayCoordinate(q.y, size.height, 65535.0)};
}

// ---------------------------------------------------------------------------------------------------------
// Notifications

void KVMirroringManager::connectionDidClose(const platform::foundation::Notification&) {
    KVLog("mirroring manager found connection closed");
    // Not ready, and a prepare still under way belongs to the closed connection.
    cancelPrepares(true);
    stopMirroringAndServices();
}

void KVMirroringManager::applicationDidEnterBackground(const platform::foundation::Notification&) {
    stopMirroringAndServices();
}

void KVMirroringManager::listeningDidChange(bool newValue, bool oldValue) {
    KVLog("service status changed:%s",
          nlohmann::json{{"kind", 1}, {"new", newValue}, {"old", oldValue}}.dump().c_str());
    if (newValue || !mirroring_.load()) return;
    // The listener ended by itself while mirroring: start it again from the sequence queue, never from
    // the ending thread, and only if that still holds there.
    std::weak_ptr<KVMirroringManager> weak = weak_from_this();
    sequenceQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->mirroring_.load() || self->service_->listening()) return;
        self->startService();
        self->startMirroring();
        KVLog("restart mirroing");
    });
}
