#include "transfer/KVTransferErrors.h"

#include <cstring>

#include "platform/foundation/Bundle.h"

namespace KVTransferErrors {

using platform::foundation::Bundle;

KVError fileNotExist() {
    return KVError{KVSendFileErrorDomain, 0, Bundle::main().localizedString("filetransmit_sendfile_file_notexist"), {}};
}

KVError itemCutShort() {
    return KVError{KVSendFileErrorDomain, 0, Bundle::main().localizedString("filetransmit_sendfile_file_notexist"),
                   "The item ended before its size"};
}

KVError badHeader() {
    return KVError{KVSendFileErrorDomain, 1, "The transfer header cannot be written", {}};
}

KVError posix(int error) { return KVError{"POSIXErrorDomain", error, std::strerror(error), {}}; }

}  // namespace KVTransferErrors
