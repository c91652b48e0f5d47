#include "app/KVTransferEngineHook.h"

#include "transfer/KVFileTransmitManager.h"

void KVCreateTransferEngine() {
    // Made now so that it registers for category 5 and the connection notifications before any
    // connection is made; the instance is not kept here.
    KVFileTransmitManager::sharedInstance();
}
