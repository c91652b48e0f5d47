#pragma once

#include <functional>
#include <memory>
#include <string>

class KVNode;

// What the display list hands the screens it presents for the other ways in: the QR-code scanner tells
// its delegate the text of the first code it reads (on its own queue), and the address screen calls
// back with the display it found.
class QRCodeScanDelegate {
public:
    virtual ~QRCodeScanDelegate() = default;
    virtual void didFinishScanningWithQRCodeString(const std::string& code) = 0;
};

class KVQRCodeScanScreen {
public:
    virtual ~KVQRCodeScanScreen() = default;
    virtual void setDelegate(std::weak_ptr<QRCodeScanDelegate> delegate) = 0;
};

class KVSpecifyAddrScreen {
public:
    virtual ~KVSpecifyAddrScreen() = default;
    virtual void setCallback(std::function<void(std::shared_ptr<KVNode> node)> callback) = 0;
};
