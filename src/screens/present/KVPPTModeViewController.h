#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/present/KVPPTModeItem.h"

class KVNavigationController;

// Which presentation on the display to control: a PowerPoint slide show, the whiteboard application or
// a WPS document. The choice moves as soon as a row is touched; play opens the chosen mode's screen
// through the navigation controller. The list and the choice live as long as the screen object, so a
// screen brought back keeps its choice. Sends nothing to the display. Main thread only.
class KVPPTModeViewController : public platform::ui::ViewController,
                                public platform::ui::TableViewDataSource,
                                public platform::ui::TableViewDelegate {
public:
    enum Mode : int64_t { kModePowerPoint = 0, kModeQuillet = 1, kModeWPS = 2 };

    explicit KVPPTModeViewController(KVScreenEnvironment environment = {});

    void playbackButtonDidClicked();
    void backButtonDidClicked();

    // --- Table
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void willDisplayCell(platform::ui::TableView& table, platform::ui::TableViewCell& cell,
                         const platform::ui::IndexPath& indexPath) override;
    void didHighlightRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    // --- State
    const std::vector<KVPPTModeItemPtr>& pptModeItemArray() const { return pptModeItemArray_; }
    int64_t selectedIndex() const { return selectedIndex_; }

    // --- Outlets the layout connects
    struct Outlets {
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::TableView> pptModeTableview;
        std::weak_ptr<platform::ui::View> playbackView;
        std::weak_ptr<platform::ui::Button> playbackButton;
        std::weak_ptr<platform::ui::Label> playbackLabel;
        std::weak_ptr<platform::ui::Button> backButton;
    };
    Outlets& outlets() { return outlets_; }
    std::shared_ptr<platform::ui::View> naviBarView() const { return outlets_.naviBarView.lock(); }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return outlets_.titleLabel.lock(); }
    std::shared_ptr<platform::ui::TableView> pptModeTableview() const { return outlets_.pptModeTableview.lock(); }
    std::shared_ptr<platform::ui::View> playbackView() const { return outlets_.playbackView.lock(); }
    std::shared_ptr<platform::ui::Button> playbackButton() const { return outlets_.playbackButton.lock(); }
    std::shared_ptr<platform::ui::Label> playbackLabel() const { return outlets_.playbackLabel.lock(); }
    std::shared_ptr<platform::ui::Button> backButton() const { return outlets_.backButton.lock(); }

private:
    KVNavigationController* kvNavigationController() const;

    KVScreenEnvironment env_;
    std::vector<KVPPTModeItemPtr> pptModeItemArray_;
    int64_t selectedIndex_ = kModePowerPoint;
    Outlets outlets_;
};
