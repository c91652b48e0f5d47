#include "presentation/KVPPTManager.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"
#include "util/KVJson.h"

namespace {

constexpr unsigned kPresentationCategory = 4;

// --- Member reads of the display's feedback. Absent or wrongly typed: numbers read 0, texts none.

uint64_t unsignedMember(const nlohmann::json& dict, const char* key) {
    return static_cast<uint64_t>(jsonInt(dict, key));
}

int32_t toInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t int32Member(const nlohmann::json& dict, const char* key) { return toInt32(jsonInt(dict, key)); }

// A 32-bit real handed on as a double; beyond the float range it becomes an infinity, as the hardware
// conversion would, without the undefined cast.
double floatMember(const nlohmann::json& dict, const char* key) {
    const double value = jsonDouble(dict, key);
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::copysign(static_cast<double>(std::numeric_limits<float>::infinity()), value);
    }
    return static_cast<double>(static_cast<float>(value));
}

// Only JSON text is text: a number or anything else where a name is expected reads as none.
std::optional<std::string> textMember(const nlohmann::json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto found = dict.find(key);
    if (found == dict.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A member that no number can be read from: null, an array or an object (text and booleans read as
// numbers, as the display's other members do).
bool isUnreadableNumber(const nlohmann::json& dict, const char* key) {
    if (!dict.is_object()) return false;
    auto found = dict.find(key);
    return found != dict.end() && (found->is_null() || found->is_structured());
}

// A start answer the screen must not act on: one that echoes an earlier start than the last one sent
// (it would end the start that is waiting now), or one whose status or seq cannot be read.
bool isUnusableStartAnswer(const nlohmann::json& dict, uint64_t lastStartSeq) {
    if (isUnreadableNumber(dict, "status") || isUnreadableNumber(dict, "seq")) return true;
    const auto seq = jsonOptInt(dict, "seq");
    return seq && static_cast<uint64_t>(*seq) < lastStartSeq;
}

}  // namespace

std::shared_ptr<KVPPTManager> KVPPTManager::create(std::shared_ptr<KVNodeManager> nodeManager) {
    auto manager = std::make_shared<KVPPTManager>(std::move(nodeManager));
    // The newest engine takes the category; the one registered before hears no more feedback.
    manager->nodeManager_->protocolHandler()->registerActionHandler(kPresentationCategory, manager);
    return manager;
}

std::shared_ptr<KVPPTManager> KVPPTManager::create() {
    return create(KVNodeManager::sharedInstance().shared_from_this());
}

KVPPTManager::KVPPTManager(std::shared_ptr<KVNodeManager> nodeManager) : nodeManager_(std::move(nodeManager)) {}

// ---------------------------------------------------------------------------------------------------------
// Sending

void KVPPTManager::send(const nlohmann::json& dict) { nodeManager_->sendJsonActionToConnectedNode(dict, KVViaTCP); }

void KVPPTManager::sendNormalCmdMessage(int64_t command, uint64_t seqNum) {
    KVLog("send Normal cmd Message:%lld", static_cast<long long>(command));
    platform::foundation::globalQueue().async([self = shared_from_this(), command, seqNum] {
        self->send({{"act", kPresentationCategory}, {"cmd", command}, {"seq", seqNum}});
    });
}

void KVPPTManager::sendNumbered(int64_t command) { sendNormalCmdMessage(command, nextSeq()); }

void KVPPTManager::sendNumberedWithMember(int64_t command, const char* key, nlohmann::json value) {
    platform::foundation::globalQueue().async([self = shared_from_this(), command, key, value = std::move(value)] {
        self->send({{"act", kPresentationCategory}, {"cmd", command}, {"seq", self->nextSeq()}, {key, value}});
    });
}

void KVPPTManager::sendStartPPTMessage() { sendNumbered(KVPPTCmdStartShow); }
void KVPPTManager::sendStopPPTMessage() { sendNumbered(KVPPTCmdStopShow); }
void KVPPTManager::sendDoPrevSlideMessage() { sendNumbered(KVPPTCmdPrevSlide); }
void KVPPTManager::sendDoNextSlideMessage() { sendNumbered(KVPPTCmdNextSlide); }

void KVPPTManager::sendSetSlideMessage(uint64_t slide) { sendNumberedWithMember(KVPPTCmdSetSlide, "slide", slide); }
void KVPPTManager::sendSetBlackScreenMessage(bool on) { sendNumberedWithMember(KVPPTCmdBlankScreen, "state", on ? 1 : 0); }
void KVPPTManager::sendSetLaserpenMessage(bool on) { sendNumberedWithMember(KVPPTCmdLaserpen, "state", on ? 1 : 0); }

void KVPPTManager::sendGetThumbnailMessage() {
    send({{"act", kPresentationCategory}, {"cmd", KVPPTCmdGetThumbnail}, {"seq", nextSeq()}});
}

void KVPPTManager::sendStartQuilletMessage() {
    const uint64_t number = nextSeq();
    quilletStartSeq_.store(number);
    sendNormalCmdMessage(KVPPTCmdStartQuillet, number);
}
void KVPPTManager::sendDoPrevQuilletSlideMessage() { sendNumbered(KVPPTCmdQuilletPrev); }
void KVPPTManager::sendDoNextQuilletSlideMessage() { sendNumbered(KVPPTCmdQuilletNext); }

void KVPPTManager::sendStartWPSMessage() {
    const uint64_t number = nextSeq();
    wpsStartSeq_.store(number);
    sendNormalCmdMessage(KVPPTCmdStartWPS, number);
}
void KVPPTManager::sendStopWPSMessage() { sendNumbered(KVPPTCmdStopWPS); }
void KVPPTManager::sendDoPrevWPSSlideMessage() { sendNumbered(KVPPTCmdWPSPrev); }
void KVPPTManager::sendDoNextWPSSlideMessage() { sendNumbered(KVPPTCmdWPSNext); }

// ---------------------------------------------------------------------------------------------------------
// Receiving

void KVPPTManager::processJsonAction(const KVJsonAction& action) {
    if (!nodeManager_->isConnectedNodeAddress(action.host())) return;
    const unsigned command = action.command();
    // The display's command is a signed number: a negative one shows with its sign.
    answerLog_.log("action cmd:%d", static_cast<int>(command));
    const auto& dict = action.jsonDict();
    switch (command) {
        case KVPPTCmdOperationFeedback:
            receivedOperationFeedback(dict);
            break;
        case KVPPTCmdReadyThumbnail:
            receivedReadyThumbnail(dict);
            break;
        case KVPPTCmdScreenParams:
            receivedScreenParams(dict);
            break;
        case KVPPTCmdQuilletFeedback:
            receivedQuilletFeedback(dict);
            break;
        case KVPPTCmdWPSFeedback:
            receivedWPSFeedback(dict);
            break;
        default:
            break;
    }
}

void KVPPTManager::receivedOperationFeedback(const nlohmann::json& dict) {
    // An answer to an earlier command than the last one sent is stale. Without "seq" it reads 0, so it
    // passes only while nothing has been sent.
    if (unsignedMember(dict, "seq") < seq_.load()) return;
    auto target = delegate();
    const int32_t errorCode = int32Member(dict, "errorCode");
    if (errorCode < 0) {
        if (!target) return;
        KVError error;
        error.domain = KVPPTErrorDomain;
        error.code = errorCode;
        error.failureReason = platform::foundation::Bundle::main().localizedString("ppt_err_noppt");
        target->onErrorFeedback(error);
        return;
    }
    const int32_t status = int32Member(dict, "status");
    const auto fuid = textMember(dict, "fuid");
    const auto name = textMember(dict, "name");
    const uint64_t totalPage = unsignedMember(dict, "totalPage");
    // A negative page keeps its sign into the 64-bit value.
    const auto currentPage = static_cast<uint64_t>(static_cast<int64_t>(int32Member(dict, "currentPage")));
    // Present (even as 0) it is taken as sent; absent, or not a number, it means the display turned the page.
    const auto playActionRead = jsonOptInt(dict, "playAction");
    const int32_t playAction = playActionRead ? toInt32(*playActionRead) : KVPPTPlayActionTurn;
    if (!target) return;
    switch (status) {
        case KVPPTStatusStopped:
            target->onStopFeedback();
            break;
        case KVPPTStatusPlaying:
            target->onPlayFeedbackWithfuid(fuid, name, totalPage, currentPage, playAction);
            break;
        case KVPPTStatusTurnedPage:
            target->remoteNodeDidTurnToPage(currentPage);
            break;
        case KVPPTStatusStartedPlaying:
            target->remoteNodeDidStartPlaying();
            break;
        case KVPPTStatusStoppedPlaying:
            target->remoteNodeDidStopPlaying();
            break;
        default:
            break;
    }
}

void KVPPTManager::receivedReadyThumbnail(const nlohmann::json& dict) {
    if (auto target = delegate()) {
        target->onReadyThumbnailWithFuid(textMember(dict, "fuid"), unsignedMember(dict, "totalPage"),
                                         textMember(dict, "name"), floatMember(dict, "width"),
                                         floatMember(dict, "height"));
    }
}

void KVPPTManager::receivedScreenParams(const nlohmann::json& dict) {
    if (auto target = delegate()) target->didGetPPTFullScreenWidth(jsonInt(dict, "width"), jsonInt(dict, "height"));
}

void KVPPTManager::receivedWPSFeedback(const nlohmann::json& dict) {
    if (isUnusableStartAnswer(dict, wpsStartSeq_.load())) return;
    auto target = wpsDelegate();
    if (!target) return;
    if (jsonInt(dict, "status") == 1) {
        target->didReceivedWPSMessage(true, textMember(dict, "file_name"));
    } else {
        target->didReceivedWPSMessage(false, std::nullopt);
    }
}

void KVPPTManager::receivedQuilletFeedback(const nlohmann::json& dict) {
    if (isUnusableStartAnswer(dict, quilletStartSeq_.load())) return;
    if (auto target = quilletDelegate()) target->didReceivedQuilletMessage(jsonInt(dict, "status") == 1);
}

// ---------------------------------------------------------------------------------------------------------
// Delegates

std::shared_ptr<KVPPTControlDelegate> KVPPTManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void KVPPTManager::setDelegate(std::weak_ptr<KVPPTControlDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KVQuilletControlDelegate> KVPPTManager::quilletDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return quilletDelegate_.lock();
}

void KVPPTManager::setQuilletDelegate(std::weak_ptr<KVQuilletControlDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    quilletDelegate_ = std::move(delegate);
}

std::shared_ptr<KVWPSControlDelegate> KVPPTManager::wpsDelegate() const {
    std::lock_guard lock(delegateMutex_);
    return wpsDelegate_.lock();
}

void KVPPTManager::setWpsDelegate(std::weak_ptr<KVWPSControlDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    wpsDelegate_ = std::move(delegate);
}
