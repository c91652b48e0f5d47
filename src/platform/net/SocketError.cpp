/*
 * Builds the KVError values the socket layer reports, all in kAsyncSocketErrorDomain through make;
 * each fixed case has its own code and text, and any system failure becomes AsyncSocketOtherError.
 */
#include "platform/net/SocketError.h"

#include "platform/net/AsyncSocket.h"

namespace platform::net {

namespace {
KVError make(long code, std::string description) {
    return KVError{kAsyncSocketErrorDomain, code, std::move(description), {}};
}
}  // namespace

KVError socketClosedError() { return make(AsyncSocketClosedError, "Socket closed by remote peer"); }
KVError connectTimeoutError() { return make(AsyncSocketConnectTimeoutError, "Attempt to connect to host timed out"); }
KVError readTimeoutError() { return make(AsyncSocketReadTimeoutError, "Read operation timed out"); }
KVError writeTimeoutError() { return make(AsyncSocketWriteTimeoutError, "Write operation timed out"); }

KVError systemSocketError(const std::error_code& ec) {
    KVError error = make(AsyncSocketOtherError, ec.message());
    // The reason names the category and number: a code 111 in the "system" category gives "system
    // error 111".
    error.failureReason = ec.category().name() + std::string(" error ") + std::to_string(ec.value());
    return error;
}

KVError badParameterError(const char* description) { return make(AsyncSocketOtherError, description); }

}  // namespace platform::net
