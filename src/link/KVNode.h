#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// The display's answer to a connect request; -2 and -1 are the phone's own states.
enum KVVerifyResult : int {
    KVVerifyResultWaiting = -2,   // a connect waits for the display
    KVVerifyResultTimeout = -1,   // no answer in time
    KVVerifyResultRefused = 0,    // wrong password
    KVVerifyResultAccepted = 1,
    KVVerifyResultLocked = 2,     // the display is locked
};

// The phone's record of one display. Written by the transport queues and read by screens and engines,
// so every field is guarded.
class KVNode {
public:
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };

    KVNode() = default;
    KVNode(std::string name, std::string uid, std::string address);
    KVNode(const KVNode&) = delete;
    KVNode& operator=(const KVNode&) = delete;

    static std::shared_ptr<KVNode> create() { return std::make_shared<KVNode>(); }

    // A new record with name, uid and address only; every other field has its initial value.
    std::shared_ptr<KVNode> copy() const;
    // Two records are equal when their uid texts are.
    bool isEqual(const KVNode& other) const;
    // Equal records; a null on either side is never equal.
    static bool isEqual(const std::shared_ptr<KVNode>& a, const std::shared_ptr<KVNode>& b);

    std::string name() const;
    void setName(std::string name);
    std::string uid() const;
    void setUid(std::string uid);
    std::string ver() const;
    void setVer(std::string ver);
    std::string address() const;
    void setAddress(std::string address);

    // The display's "need_password"; -1 when its online message had none.
    int needPassword() const { return needPassword_.load(); }
    void setNeedPassword(int value) { needPassword_.store(value); }

    // Seconds on the node manager's clock; only differences are used.
    double lastHeartbeatTime() const { return lastHeartbeatTime_.load(); }
    void setLastHeartbeatTime(double time) { lastHeartbeatTime_.store(time); }

    // KVVerifyResult, or any other value the display sent.
    int verifyResult() const { return verifyResult_.load(); }
    void setVerifyResult(int result) { verifyResult_.store(result); }

    // The display's screen size, written by the mirroring side; zero until then.
    Size resolution() const;
    void setResolution(Size size);

    // Scratch kept per display by the slide-show screen; null until set.
    nlohmann::json tempInfo() const;
    void setTempInfo(nlohmann::json info);

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::string uid_;
    std::string ver_;
    std::string address_;
    Size resolution_;
    nlohmann::json tempInfo_;
    std::atomic<int> needPassword_{0};
    std::atomic<double> lastHeartbeatTime_{0};
    std::atomic<int> verifyResult_{0};
};
