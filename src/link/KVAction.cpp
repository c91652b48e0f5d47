#include "link/KVAction.h"

#include "util/KVJson.h"

KVJsonAction::KVJsonAction(nlohmann::json jsonDict, std::string host)
    : KVAction(std::move(host)), jsonDict_(jsonDict.is_object() ? std::move(jsonDict) : nlohmann::json()) {
    if (jsonDict_.is_object()) {
        // Read as the unsigned values of the members; absent or not numeric gives 0.
        category_ = static_cast<unsigned>(jsonInt(jsonDict_, "act"));
        command_ = static_cast<unsigned>(jsonInt(jsonDict_, "cmd"));
    }
}
