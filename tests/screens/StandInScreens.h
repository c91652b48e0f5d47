#pragma once

#include <memory>
#include <string>

#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "screens/connect/KVConnectScreenHandOff.h"
#include "screens/navigation/KVAnnotationModeLaunching.h"
#include "screens/navigation/KVScreenClasses.h"
#include "screens/navigation/KVViewController.h"

// Small screens in place of the ones later parts of the app build, registered under their real
// identifiers and class names on a test's storyboard.
namespace standin {

class Screen : public KVViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void viewDidLoad() override {
        KVViewController::viewDidLoad();
        ++loads;
    }
    void viewWillAppear(bool) override { ++appearances; }
    int loads = 0;
    int appearances = 0;

private:
    std::string name_;
};

class Launcher : public Screen {
public:
    Launcher() : Screen("launcher") {}
};
class Mirroring : public Screen, public KVAnnotationModeLaunching {
public:
    Mirroring() : Screen("mirroring") {}
    void setLaunchInAnnotationMode(bool on) override { annotationMode = on; }
    std::optional<bool> annotationMode;
};
class TouchPad : public Screen {
public:
    TouchPad() : Screen("touchpad") {}
};
class Settings : public Screen {
public:
    Settings() : Screen("settings") {}
};
class Photos : public Screen {
public:
    Photos() : Screen("photos") {}
};

// The address screen: the test calls back with a display as the real one does once it is gone.
class SpecifyAddr : public Screen, public KVSpecifyAddrScreen {
public:
    SpecifyAddr() : Screen("address") {}
    void setCallback(std::function<void(std::shared_ptr<KVNode>)> callback) override { this->callback = std::move(callback); }
    std::function<void(std::shared_ptr<KVNode>)> callback;
};
// The QR-code scanner: the test reads a code through its delegate.
class QRCodeScan : public Screen, public KVQRCodeScanScreen {
public:
    QRCodeScan() : Screen("qrcode") {}
    void setDelegate(std::weak_ptr<QRCodeScanDelegate> delegate) override { this->delegate = std::move(delegate); }
    std::weak_ptr<QRCodeScanDelegate> delegate;
};

template <class T>
void registerStandIn(platform::ui::Storyboard& board, const std::string& identifier, const std::string& className) {
    board.registerScreen(identifier, [] { return std::make_unique<T>(); });
    KVScreenClasses::registerClass<T>(className);
}

// The launcher, the remote desktop, the touch pad, the settings and the photo groups.
inline void registerAll(platform::ui::Storyboard& board) {
    registerStandIn<Launcher>(board, "KVMainLauncherViewController", "KVMainLauncherViewController");
    registerStandIn<Mirroring>(board, "KVMirroringViewController", "KVMirroringViewController");
    registerStandIn<TouchPad>(board, "KVTouchPadViewController", "KVTouchPadViewController");
    registerStandIn<Settings>(board, "KVSettingViewController", "KVSettingViewController");
    registerStandIn<Photos>(board, "KVImagesViewController", "KVAssetsGroupViewController");
}

}  // namespace standin
