#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/camera/CaptureMetadataOutput.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureVideoPreviewView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/connect/KVConnectScreenHandOff.h"
#include "screens/connect/KVQRCodeScanView.h"
#include "screens/navigation/KVViewController.h"

// The label of the queue on which recognised codes arrive and the delegate is told.
inline constexpr const char* KVQRCodeMetadataQueueLabel = "testQRCode.metadata";

// The camera screen that reads the QR code a display shows: the live picture under an overlay with a
// viewfinder; the first QR code seen is handed to the delegate as text, on the metadata queue, and no
// other after it. Without a camera, or without the permission to use it, it says so in a dialog whose
// button closes the screen.
class KVQRCodeScanViewController : public KVViewController,
                                   public KVQRCodeScanScreen,
                                   public platform::camera::CaptureMetadataOutputObjectsDelegate,
                                   public platform::ui::AlertViewDelegate {
public:
    struct Outlets {
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::Button> backBtn;
    };

    explicit KVQRCodeScanViewController(KVScreenEnvironment environment = {});
    ~KVQRCodeScanViewController() override;

    Outlets& outlets() { return outlets_; }
    void setDelegate(std::weak_ptr<QRCodeScanDelegate> delegate) override;
    std::shared_ptr<QRCodeScanDelegate> delegate() const;

    const platform::camera::CaptureSessionPtr& captureSession() const { return captureSession_; }
    const std::shared_ptr<platform::camera::CaptureMetadataOutput>& metadataOutput() const { return metadataOutput_; }
    const std::shared_ptr<platform::camera::CaptureVideoPreviewView>& previewView() const { return previewView_; }
    const std::shared_ptr<KVQRCodeScanView>& qrCodeScanView() const { return qrCodeScanView_; }
    const std::shared_ptr<platform::ui::AlertView>& alertView() const { return alertView_; }
    bool isRunning() const { return running_; }
    bool readSucceed() const { return readSucceed_.load(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    void setupCaptureSession();
    void startRunning();
    void stopRunning();
    void checkCameraAuthorized();
    void showAlertErrorMessage(const std::string& message);
    // The back button.
    void dismiss();

    // The metadata queue: the first QR code goes to the delegate.
    void captureOutput(platform::camera::CaptureMetadataOutput& output,
                       const std::vector<platform::camera::MetadataObject>& objects) override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, long index) override;

private:
    std::shared_ptr<KVQRCodeScanViewController> self();

    KVScreenEnvironment env_;
    Outlets outlets_;
    platform::camera::CaptureSessionPtr captureSession_;
    platform::camera::CaptureDevicePtr videoDevice_;
    std::shared_ptr<platform::camera::CaptureDeviceInput> videoInput_;
    std::shared_ptr<platform::camera::CaptureMetadataOutput> metadataOutput_;
    std::shared_ptr<platform::camera::CaptureVideoPreviewView> previewView_;
    std::shared_ptr<KVQRCodeScanView> qrCodeScanView_;
    std::shared_ptr<platform::ui::AlertView> alertView_;
    bool running_ = false;
    std::atomic<bool> readSucceed_{false};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<QRCodeScanDelegate> delegate_;
    platform::foundation::ObserverToken foregroundObserver_;
    platform::foundation::ObserverToken backgroundObserver_;
};
