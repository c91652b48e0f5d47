/*
 * Builds the transfer engine's error values, each a fresh KVError with a domain, a code, a message
 * and an optional detail. In the send-file domain, codes 0 to 5 tell the kinds apart, and some
 * messages come from the main bundle's localized strings while others are fixed English text.
 * posix wraps a system error number with its strerror text.
 */
#include "transfer/KVTransferErrors.h"

#include <cstring>

#include "platform/foundation/Bundle.h"

namespace KVTransferErrors {

using platform::foundation::Bundle;

KVError fileNotExist() {
    return KVError{KVSendFileErrorDomain, 0, Bundle::main().localizedString("filetransmit_sendfile_file_notexist"), {}};
}

// Shares code 0 and the message with fileNotExist; only the detail text tells the two apart.
KVError itemCutShort() {
    return KVError{KVSendFileErrorDomain, 0, Bundle::main().localizedString("filetransmit_sendfile_file_notexist"),
                   "The item ended before its size"};
}

KVError badHeader() {
    return KVError{KVSendFileErrorDomain, 1, "The transfer header cannot be written", {}};
}

KVError itemChanged() {
    return KVError{KVSendFileErrorDomain, 2, Bundle::main().localizedString("filetransmit_sendfile_file_changed"),
                   "The item's size differs from the size announced to the display"};
}

KVError partialFileShorter() {
    return KVError{KVSendFileErrorDomain, 3, "The partial file is shorter than the resume offset", {}};
}

// Matches on domain and code alone, so it recognises a partialFileShorter error whatever its texts
// say.
bool isPartialFileShorter(const KVError& error) { return error.domain == KVSendFileErrorDomain && error.code == 3; }

KVError slideImageTooLarge() {
    return KVError{KVSendFileErrorDomain, 4, "The slide image is larger than the phone takes", {}};
}

KVError slideCacheFull() { return KVError{KVSendFileErrorDomain, 5, "No room for the slide image in the slide cache", {}}; }

KVError posix(int error) { return KVError{"POSIXErrorDomain", error, std::strerror(error), {}}; }

}  // namespace KVTransferErrors
