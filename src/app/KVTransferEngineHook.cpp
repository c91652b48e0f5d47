#include "app/KVTransferEngineHook.h"

void KVCreateTransferEngine() {
    // The transfer engine does not exist yet; its sharedInstance() call goes here.
}
