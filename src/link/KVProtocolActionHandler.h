#pragma once

#include "link/KVAction.h"

// What an engine implements to receive the actions of its categories. Both calls are optional; they run
// on the transport queue that received the message.
class KVProtocolActionHandler {
public:
    virtual ~KVProtocolActionHandler() = default;
    virtual void processJsonAction(const KVJsonAction& /*action*/) {}
    virtual void processBytesAction(const KVBytesAction& /*action*/) {}
};
