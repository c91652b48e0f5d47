#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "presentation/KVPPTManager.h"
#include "screens/present/KVRemoteShowViewController.h"

// The notification of the camera screen: the user sent the photo. A running WPS show stops.
inline constexpr const char* KVCameraUploadDidClickNotification = "didClickedUploadInCamera";

// The remote control of a WPS document shown on the display: starts the show on appearing, pages it,
// and names the document in the title while it plays. Menu: start or end the show, camera, home.
class KVWPSViewController : public KVRemoteShowViewController, public KVWPSControlDelegate {
public:
    explicit KVWPSViewController(KVScreenEnvironment environment = {}, std::shared_ptr<KVControlMenu> menu = nullptr,
                                 KVRemoteShowTimings timings = {});

    void startToPlayWPS() { session()->start(); }
    void stopWPSPlaying() { session()->stop(); }
    bool wpsPlaying() const { return session() && session()->isPlaying(); }
    // Rows: start or end the show, camera, home.
    void setupWPSControlMenu();
    // The camera sent a photo.
    void uploadButtonDidClicked();

    // Row 0: the end-show icon and title while playing, the start-show ones otherwise.
    void switchControlMenuPlayStopItemState(bool playing);
    // Plays: the playing picture, row 0 to its end state, the file name as the title.
    void WPSPlaySucceedWithFileName(const std::optional<std::string>& fileName);

    // The engine's answer to a start (command 24), on the transport's queue: applied on the main queue.
    void didReceivedWPSMessage(bool success, const std::optional<std::string>& fileName) override;

    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void remoteShowDidStartPlaying(const std::optional<std::string>& fileName) override;
    void remoteShowDidStop() override;
    void viewDidLoad() override;

protected:
    void setupControlMenu() override { setupWPSControlMenu(); }
    void attachToEngine(bool attach) override;

private:
    platform::foundation::ObserverToken cameraUploadObserver_;
};
