#pragma once

#include <memory>

#include "presentation/KVPPTManager.h"
#include "screens/present/KVRemoteShowViewController.h"

// The remote control of the display's whiteboard application: starts it on appearing and pages it. It
// has no stop on the display: leaving sends nothing. Menu: camera, home.
class KVQuilletViewController : public KVRemoteShowViewController, public KVQuilletControlDelegate {
public:
    explicit KVQuilletViewController(KVScreenEnvironment environment = {},
                                     std::shared_ptr<KVControlMenu> menu = nullptr, KVRemoteShowTimings timings = {});

    void startToPlayQuillet() { session()->start(); }
    void stopQuilletPlaying() { session()->stop(); }
    bool quilletPlaying() const { return session() && session()->isPlaying(); }
    // Rows: camera, home.
    void setupQuilletControlMenu();
    // This screen's name for the picture.
    std::shared_ptr<platform::ui::ImageView> contetnImageView() const { return contentImageView(); }

    // The engine's answer to a start (command 23), on the transport's queue: applied on the main queue.
    void didReceivedQuilletMessage(bool success) override;

    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) override;

protected:
    void setupControlMenu() override { setupQuilletControlMenu(); }
    void attachToEngine(bool attach) override;
};
