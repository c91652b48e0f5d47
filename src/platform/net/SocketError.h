#pragma once

#include <system_error>

#include "platform/foundation/KVError.h"

namespace platform::net {

// The errors the socket layer reports, all in kAsyncSocketErrorDomain.
KVError socketClosedError();
KVError connectTimeoutError();
KVError readTimeoutError();
KVError writeTimeoutError();
// A system error: code AsyncSocketOtherError, the system's text as description, the number as reason.
KVError systemSocketError(const std::error_code& ec);
KVError badParameterError(const char* description);

}  // namespace platform::net
