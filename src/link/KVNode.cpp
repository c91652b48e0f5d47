/*
 * Holds the phone's record of one display. Each text, size and JSON field is read and written
 * under one mutex, and each getter returns a copy. Equality compares uid texts only, and each
 * uid() call takes only its own record's lock.
 */
#include "link/KVNode.h"

KVNode::KVNode(std::string name, std::string uid, std::string address)
    : name_(std::move(name)), uid_(std::move(uid)), address_(std::move(address)) {}

std::shared_ptr<KVNode> KVNode::copy() const {
    // All three fields are read under one lock, so the copy never mixes a name and an address from
    // different updates. The atomic fields start again at their defaults.
    std::lock_guard lock(mutex_);
    return std::make_shared<KVNode>(name_, uid_, address_);
}

bool KVNode::isEqual(const KVNode& other) const {
    // Comparing a record with itself returns at once, without reading its uid twice.
    if (this == &other) return true;
    return uid() == other.uid();
}

bool KVNode::isEqual(const std::shared_ptr<KVNode>& a, const std::shared_ptr<KVNode>& b) {
    // Two nulls are not equal either, so an empty connection never matches another empty one.
    return a && b && a->isEqual(*b);
}

std::string KVNode::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}
void KVNode::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}
std::string KVNode::uid() const {
    std::lock_guard lock(mutex_);
    return uid_;
}
void KVNode::setUid(std::string uid) {
    std::lock_guard lock(mutex_);
    uid_ = std::move(uid);
}
std::string KVNode::ver() const {
    std::lock_guard lock(mutex_);
    return ver_;
}
void KVNode::setVer(std::string ver) {
    std::lock_guard lock(mutex_);
    ver_ = std::move(ver);
}
std::string KVNode::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}
void KVNode::setAddress(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
}
KVNode::Size KVNode::resolution() const {
    std::lock_guard lock(mutex_);
    return resolution_;
}
void KVNode::setResolution(Size size) {
    std::lock_guard lock(mutex_);
    resolution_ = size;
}
nlohmann::json KVNode::tempInfo() const {
    std::lock_guard lock(mutex_);
    return tempInfo_;
}
void KVNode::setTempInfo(nlohmann::json info) {
    std::lock_guard lock(mutex_);
    tempInfo_ = std::move(info);
}
