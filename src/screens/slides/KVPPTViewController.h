#pragma once

#include <memory>
#include <string>
#include <vector>

#include "annotation/KVAnnotationManager.h"
#include "menu/KVControlMenu.h"
#include "menu/KVControlMenuDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Notice.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/navigation/KVViewController.h"
#include "screens/slides/KVPPTShowController.h"
#include "screens/slides/KVPPTSlideImageSide.h"
#include "screens/slides/KVPPTView.h"

class KVNavigationController;
class KVPPTAnnotationView;
class KVLaserpenView;

// The annotation panel's colour modes; the laser mode opens the full-screen image for the laser pen.
enum KVPenMode : unsigned {
    KVPenModeRed = 0,
    KVPenModeGreen = 1,
    KVPenModeBlue = 2,
    KVPenModeEraser = 3,
    KVPenModeLaser = 4,
};

// The remote control of a slide show on the display. Every appearance asks the display to start the show
// of the presentation open there and waits (spinner, at most 6 s) for it and its first slide images;
// then it shows the current slide large, the thumbnails, the page number and a play clock. The user pages
// with the buttons, a tap on the slide or on a thumbnail; the control menu offers annotation over a
// full-screen copy of the slide, the laser pen, a blank display, starting and ending the show, the
// camera and the way home. The presentation and page are kept per display, so a new start resumes them.
// The show's state lives in KVPPTShowController, the slide images in KVPPTSlideImageSide.
class KVPPTViewController : public KVViewController,
                            public KVControlMenuDelegate,
                            public platform::ui::AlertViewDelegate,
                            public KVPPTShowControllerDelegate,
                            public KVAnnotationControlDelegate {
public:
    // Menu rows by device kind.
    struct MenuRows {
        long annotation = 0;
        long laserpen = 1;
        long playStop = 2;
        long blank;
        long camera;
        long home;
    };
    static MenuRows menuRows(bool tablet);

    // `menu` null: the app's control menu.
    // `imageSource` null: slide images come through the transfer engine.
    explicit KVPPTViewController(KVScreenEnvironment environment = {}, std::shared_ptr<KVControlMenu> menu = nullptr,
                                 KVPPTShowTimings timings = {}, std::shared_ptr<KVPPTImageSource> imageSource = nullptr);
    ~KVPPTViewController() override;

    // --- The user
    void onPrevButtonClicked();
    void onNextButtonClicked();
    void detailImageViewDidTapped();
    void onCancelButtonClicked();
    void playButtonDidClicked();
    // Back to the launcher: the one in the stack, else a new one through the router.
    void returnToMainLauncher();

    // --- The show
    void startToPlayPPT() { core_->startToPlayPPT(); }
    void stopPlayingPPT() { core_->stopPlayingPPT(); }
    void showStartPlayErrorDialog(const std::string& text);
    void didDismissWithButtonIndex(platform::ui::AlertView& alert, long index) override;
    void setPageNumTextWithPage(uint64_t page, uint64_t totalPage);
    // A start succeeded: the page number shown, the title the file name, the page number current and total.
    void initPPTPlayInfo();
    // A notice over the screen with `text` as its detail line, gone after 1.5 s.
    void showHudWithMessage(const std::string& text);

    // --- KVPPTShowControllerDelegate
    void showDidBeginLoading() override;
    void showDidEndLoading() override;
    void showDidFailToStart(const std::string& text) override { showStartPlayErrorDialog(text); }
    void showDidStartPlaying() override;
    void showDidReset() override;
    void showDidChangePage(int option) override;
    void showWillFollowDisplayTurn() override { exitLaserpenMode(); }
    void showDidSendPagingCommand() override;
    void showDidMoveToPageItself() override { menu_->menuListDeselectAllItems(); }
    void showDisplayDidReportPage(uint64_t page, uint64_t totalPage) override { setPageNumTextWithPage(page, totalPage); }
    void showPlayTimeDidChange(uint64_t elapsedSeconds) override;
    void showLargeImageDidArrive(uint64_t page, const std::string& filePath) override;

    // --- The menu
    void setupPPTControlMenu();
    void setControlPlayingMode(bool playing);
    void switchControlMenuPlayStopItemState(bool playing);
    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void menuListDidDeselectedAtIndex(const platform::ui::IndexPath& indexPath) override;
    void redButtonDidClicked(platform::ui::Button& button) override;
    void greenButtonDidClicked(platform::ui::Button& button) override;
    void blueButtonDidClicked(platform::ui::Button& button) override;
    void eraserButtonDidClicked(platform::ui::Button& button) override;

    // --- Sub-modes (at most one on, and only while the show plays)
    void enterAnnotationModeWithColor(unsigned colorMode);
    void exitAnnotationMode();
    void enterLaserpenMode();
    void exitLaserpenMode();
    void enterBlankScreenMode();
    void exitBlankScreenMode();
    // The display ended annotation (transport queue): leaves annotation on the main queue.
    void didReceivedRemoteAnnotationState(bool on) override;

    // --- The full-screen image of annotation and the laser pen
    void showLargeResolutionImageView(bool annotation, unsigned colorMode);
    void hideLargeResolutionImageView(bool annotation);
    void switchBetweenLaserAndAnnotationMode(bool toAnnotation, unsigned colorMode);
    // The full-screen image's size, centred in the view on each axis where it is smaller.
    platform::graphics::Rect calculateAnnotationFrame() const;
    static constexpr double kFullScreenAnimation = 0.3;

    // --- Screen life
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // --- State
    const std::shared_ptr<KVPPTShowController>& showController() const { return core_; }
    const std::shared_ptr<KVPPTSlideImageSide>& slideImages() const { return images_; }
    const std::shared_ptr<KVPPTManager>& pptManager() const { return pptManager_; }
    bool isStartToPlay() const { return core_ && core_->isStartToPlay(); }
    bool isPPTPlaying() const { return core_ && core_->isPPTPlaying(); }
    bool isInAnnotationMode() const { return inAnnotationMode_; }
    bool isInLaserPenMode() const { return inLaserPenMode_; }
    // Annotation or the laser pen is on: the full-screen slide image is (or is coming) up.
    bool isFullScreenImageUp() const { return inAnnotationMode_ || inLaserPenMode_; }
    bool isInBlackScreenMode() const { return inBlackScreenMode_; }
    const std::vector<KVControlMenuItemPtr>& controlmenuItemsArray() const { return controlmenuItemsArray_; }
    const std::shared_ptr<KVControlMenu>& controlMenu() const { return menu_; }
    const std::shared_ptr<platform::ui::Notice>& hud() const { return hud_; }
    const std::shared_ptr<platform::ui::AlertView>& alertView() const { return alertView_; }
    const std::shared_ptr<platform::ui::ImageView>& annotationPPTImageView() const { return annotationPPTImageView_; }
    const std::shared_ptr<platform::ui::View>& fullScreenBgView() const { return fullScreenBgView_; }
    const std::shared_ptr<KVPPTAnnotationView>& pptAnnotationView() const { return pptAnnotationView_; }
    const std::shared_ptr<KVLaserpenView>& laserpenView() const { return laserpenView_; }
    const MenuRows& rows() const { return rows_; }
    std::shared_ptr<KVPPTView> pptView() const;

private:
    KVNavigationController* kvNavigationController() const;
    template <class Work>
    void onMainQueue(Work work);
    // The annotation item's icon for a colour mode.
    void setAnnotationItemIcon(const char* imageName);
    void applyPenMode(unsigned colorMode);
    // A colour of the menu's annotation panel: its icon, annotation with that pen. Nothing unless playing
    // (the panel may have been open when the show ended).
    void colourButtonDidClicked(const char* event, unsigned colorMode);
    void uploadButtonDidClicked() { stopPlayingPPT(); }

    KVScreenEnvironment env_;
    const std::shared_ptr<KVControlMenu> menu_;
    const KVPPTShowTimings timings_;
    const MenuRows rows_;
    const std::shared_ptr<KVPPTImageSource> imageSource_;
    std::shared_ptr<KVPPTManager> pptManager_;
    std::shared_ptr<KVPPTShowController> core_;
    std::shared_ptr<KVPPTSlideImageSide> images_;
    std::shared_ptr<KVPPTThumbnailStrip> strip_;
    bool firstAppearance_ = true;
    std::shared_ptr<platform::ui::Notice> hud_;
    std::shared_ptr<platform::ui::AlertView> alertView_;
    std::vector<KVControlMenuItemPtr> controlmenuItemsArray_;

    bool inAnnotationMode_ = false;
    bool inLaserPenMode_ = false;
    bool inBlackScreenMode_ = false;
    std::shared_ptr<platform::ui::ImageView> annotationPPTImageView_;
    std::shared_ptr<platform::ui::View> fullScreenBgView_;
    std::shared_ptr<KVPPTAnnotationView> pptAnnotationView_;
    std::shared_ptr<KVLaserpenView> laserpenView_;

    platform::foundation::ObserverToken cameraUploadObserver_;
    platform::foundation::ObserverToken backgroundObserver_;
};
