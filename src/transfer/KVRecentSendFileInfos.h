#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "transfer/KVSendFileInfo.h"

// The uploads whose requests went out lately, by transmit id. The display's finish result can come after
// the engine has let a transfer go (its data connection failed locally), and the display's word on whether
// the file arrived still counts. At most `capacity` ids are kept, the least recently sent going first; the
// records are not kept alive here. Not thread-safe: the engine guards it with its maps' mutex.
class KVRecentSendFileInfos {
public:
    explicit KVRecentSendFileInfos(size_t capacity) : capacity_(capacity) {}

    // The record was sent under the id (again, for a restart that keeps its id).
    void remember(const std::string& transmitID, const KVSendFileInfoPtr& info) {
        if (capacity_ == 0) return;
        if (auto it = entries_.find(transmitID); it != entries_.end()) {
            order_.splice(order_.end(), order_, it->second.second);
            it->second.first = info;
            return;
        }
        if (entries_.size() >= capacity_) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(transmitID);
        entries_.emplace(transmitID, std::make_pair(std::weak_ptr<KVSendFileInfo>(info), std::prev(order_.end())));
    }

    // The record sent under the id, if the id is still remembered and the record still exists.
    KVSendFileInfoPtr find(const std::string& transmitID) const {
        auto it = entries_.find(transmitID);
        return it != entries_.end() ? it->second.first.lock() : nullptr;
    }

    size_t size() const { return entries_.size(); }

private:
    const size_t capacity_;
    std::list<std::string> order_;  // oldest first
    std::unordered_map<std::string, std::pair<std::weak_ptr<KVSendFileInfo>, std::list<std::string>::iterator>>
        entries_;
};
