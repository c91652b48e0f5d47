#pragma once

#include "platform/foundation/KVError.h"

inline constexpr const char* KVSendFileErrorDomain = "SendFileErrorDomain";
inline constexpr const char* KVOperationErrorDomain = "OperationErrorDomain";

// The errors the transfer engine and its data connections make themselves.
namespace KVTransferErrors {

// The photo-library item to send is gone (or its lookup failed): code 0, the "file does not exist" text.
KVError fileNotExist();
// The item yielded no bytes before its end (it was cut short while being sent).
KVError itemCutShort();
// The data-connection header could not be written, or is 64 KiB or more.
KVError badHeader();
// The item now has another size than its record announced to the display (it changed after it was
// chosen): sending it would give the display a short or a long file.
KVError itemChanged();
// The partial file of a download is shorter than the offset the display was asked to send from (it lost
// bytes since the request): the download cannot go on there.
KVError partialFileShorter();
bool isPartialFileShorter(const KVError& error);
// The display announced a slide image larger than the phone takes (kKVPPTMaxSlideImageBytes).
KVError slideImageTooLarge();
// The slide cache has no room for the image, even with every presentation that may go removed.
KVError slideCacheFull();
// A system call failed: "POSIXErrorDomain", the error number and its text.
KVError posix(int error);

}  // namespace KVTransferErrors
